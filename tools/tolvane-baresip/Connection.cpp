/*
 * Carries a byte stream over one TCP socket on Winsock and POSIX, whose differences end in the
 * small helpers at the top. StartNetworking has to succeed before Open, as Winsock refuses socket
 * calls until it is started. Open stores the handle in socket_, which Read and Write then use and
 * Close sets back to -1. Reads wait no longer than a given time, while writes block until all data
 * is handed to the system.
 */
#include "Connection.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

#include "Platform.h"

namespace tolvane::baresip {
namespace {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;

int LastError()
{
    return WSAGetLastError();
}

// The number is kept because a code may have no system text: 10061 without one becomes "socket
// error (10061)".
std::string ErrorText(int code)
{
    const std::string message = host::SystemErrorText(static_cast<unsigned long>(code));
    return (message.empty() ? std::string("socket error") : message) + " (" + std::to_string(code) +
           ")";
}

// Winsock reports a non-blocking connect that is under way as WSAEWOULDBLOCK, so Open must wait on
// that code instead of giving the address up.
bool InProgress(int code)
{
    return code == WSAEWOULDBLOCK || code == WSAEINPROGRESS;
}

bool Interrupted(int code)
{
    return code == WSAEINTR;
}

void CloseSocket(Socket s)
{
    closesocket(s);
}

bool SetBlocking(Socket s, bool blocking)
{
    u_long nonBlocking = blocking ? 0 : 1;
    return ioctlsocket(s, FIONBIO, &nonBlocking) == 0;
}

constexpr int kSendFlags = 0;
#else
using Socket = int;
constexpr Socket kNoSocket = -1;

int LastError()
{
    return errno;
}

std::string ErrorText(int code)
{
    return host::SystemErrorText(static_cast<unsigned long>(code));
}

bool InProgress(int code)
{
    return code == EINPROGRESS || code == EWOULDBLOCK || code == EAGAIN;
}

bool Interrupted(int code)
{
    return code == EINTR;
}

void CloseSocket(Socket s)
{
    close(s);
}

// F_SETFL replaces the whole set of flags, so the current ones are read first and only O_NONBLOCK
// changes.
bool SetBlocking(Socket s, bool blocking)
{
    const int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0) {
        return false;
    }
    return fcntl(s, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}

constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

Socket Native(long long value)
{
    return static_cast<Socket>(value);
}

// Waits until `s` is readable (or writable) or `timeoutMs` has passed.
// 1 ready, 0 timeout, -1 error (reason in errno / WSAGetLastError).
int Wait(Socket s, bool forWriting, int timeoutMs)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(s, &failed);
    timeval limit;
    // 2500 ms becomes 2 s and 500000 us; tv_usec has to stay below one million.
    limit.tv_sec = timeoutMs / 1000;
    limit.tv_usec = (timeoutMs % 1000) * 1000;
    // Winsock reports a failed connect in the exception set.
    const int ready = select(static_cast<int>(s) + 1, forWriting ? nullptr : &set,
                             forWriting ? &set : nullptr, &failed, &limit);
    // The count covers both sets, so 1 can also stand for a failed socket. Open therefore asks for
    // SO_ERROR before it believes in a connection.
    return ready > 0 ? 1 : ready;
}

}  // namespace

bool StartNetworking(std::string &error)
{
#ifdef _WIN32
    WSADATA data;
    const int result = WSAStartup(MAKEWORD(2, 2), &data);
    if (result != 0) {
        error = "cannot start Winsock: " + ErrorText(result);
        return false;
    }
#else
    (void)error;
    std::signal(SIGPIPE, SIG_IGN);
#endif
    return true;
}

// Takes HOST:PORT or [HOST]:PORT. In "[::1]:4444" the bracket closes at index 4, so the host is
// "::1" and the port starts after the colon at 5. The outputs may already be overwritten when it
// returns false.
bool SplitHostPort(const std::string &text, std::string &host, std::string &port)
{
    std::size_t colon;
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            return false;
        }
        host = text.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = text.rfind(':');
        // A second colon without brackets is refused: "::1:4444" does not show where an IPv6 host
        // ends.
        if (colon == std::string::npos || text.find(':') != colon) {
            return false;
        }
        host = text.substr(0, colon);
    }
    port = text.substr(colon + 1);
    // Five digits keep value at 99999 or below, so it cannot overflow before the range check.
    // Leading zeros pass: "00080" is port 80.
    if (host.empty() || port.empty() || port.size() > 5) {
        return false;
    }
    unsigned long value = 0;
    for (const char c : port) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

Connection::~Connection()
{
    Close();
}

bool Connection::IsOpen() const
{
    return socket_ != -1;
}

void Connection::Close()
{
    if (socket_ != -1) {
        CloseSocket(Native(socket_));
        socket_ = -1;
    }
}

// Tries the resolved addresses in order and keeps the first that connects. The limit holds for
// each address by itself and not for the name lookup, so two silent addresses at 3000 ms can take
// 6 s. Any earlier connection is gone even when this fails.
bool Connection::Open(const std::string &host, const std::string &port, int timeoutMs,
                      std::string &error)
{
    Close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *found = nullptr;
    const int resolved = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (resolved != 0 || found == nullptr) {
#ifdef _WIN32
        error = "cannot resolve " + host + ": " + ErrorText(resolved);
#else
        error = "cannot resolve " + host + ": " + gai_strerror(resolved);
#endif
        return false;
    }
    // Failed addresses overwrite this, and the text may remain after a later one succeeds, so only
    // the return value tells whether error counts.
    error = "no address";
    for (addrinfo *address = found; address != nullptr; address = address->ai_next) {
        const Socket s = socket(address->ai_family, address->ai_socktype, address->ai_protocol);
        if (s == kNoSocket) {
            error = ErrorText(LastError());
            continue;
        }
        // Connect without blocking, so that a host that does not answer
        // costs at most the timeout.
        bool connected = false;
        if (SetBlocking(s, false)) {
            if (connect(s, address->ai_addr, static_cast<int>(address->ai_addrlen)) == 0) {
                connected = true;
            } else if (InProgress(LastError())) {
                const int ready = Wait(s, true, timeoutMs);
                int failure = 0;
                socklen_t length = sizeof failure;
                // Writable means only that the attempt has ended; SO_ERROR tells how, with 0 for
                // connected.
                if (ready == 1 && getsockopt(s, SOL_SOCKET, SO_ERROR,
                                             reinterpret_cast<char *>(&failure), &length) == 0) {
                    connected = failure == 0;
                    if (!connected) {
                        error = ErrorText(failure);
                    }
                } else {
                    error = ready == 0 ? "no answer" : ErrorText(LastError());
                }
            } else {
                error = ErrorText(LastError());
            }
        } else {
            error = ErrorText(LastError());
        }
        // Write relies on send waiting for room, so the socket must be blocking again before it is
        // kept.
        if (connected && SetBlocking(s, true)) {
            int one = 1;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&one),
                       sizeof one);
            socket_ = static_cast<long long>(s);
            break;
        }
        CloseSocket(s);
    }
    freeaddrinfo(found);
    return IsOpen();
}

// Returns what one recv gives, so a message may arrive in pieces or together with the next;
// finding the boundaries is up to the caller. size must be above 0, because a recv of nothing
// returns 0 and would read as kClosed.
Connection::ReadStatus Connection::Read(char *buffer, std::size_t size, std::size_t &got,
                                        int timeoutMs, std::string &error)
{
    got = 0;
    if (!IsOpen()) {
        error = "not connected";
        return ReadStatus::kError;
    }
    const int ready = Wait(Native(socket_), false, timeoutMs);
    if (ready == 0) {
        return ReadStatus::kTimeout;
    }
    if (ready < 0) {
        const int code = LastError();
        if (Interrupted(code)) {
            return ReadStatus::kTimeout;  // a signal: let the caller look at it
        }
        error = ErrorText(code);
        return ReadStatus::kError;
    }
    // Winsock takes the length as an int; the cap keeps a large size from turning negative.
    const int chunk = size > 65536 ? 65536 : static_cast<int>(size);
    const auto result = recv(Native(socket_), buffer, chunk, 0);
    if (result > 0) {
        got = static_cast<std::size_t>(result);
        return ReadStatus::kData;
    }
    if (result == 0) {
        return ReadStatus::kClosed;
    }
    const int code = LastError();
    if (Interrupted(code)) {
        return ReadStatus::kTimeout;
    }
    error = ErrorText(code);
    return ReadStatus::kError;
}

// send may take only part of the data, so the loop goes on from sent. After a failure some bytes
// may already have left, and repeating the whole string could send them twice.
bool Connection::Write(const std::string &data, std::string &error)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        if (!IsOpen()) {
            error = "not connected";
            return false;
        }
        const std::size_t left = data.size() - sent;
        const int chunk = left > 65536 ? 65536 : static_cast<int>(left);
        const auto result = send(Native(socket_), data.data() + sent, chunk, kSendFlags);
        if (result < 0) {
            const int code = LastError();
            if (Interrupted(code)) {
                continue;
            }
            error = ErrorText(code);
            return false;
        }
        sent += static_cast<std::size_t>(result);
    }
    return true;
}

}  // namespace tolvane::baresip
