// The call sources' sockets on POSIX.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "Sockets.h"
#include "SystemError.h"
#include "SystemSockets.h"

namespace tolvane::net {

bool StartNetworking(std::string & /*error*/)
{
    // A write to a closed socket must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

int LastSocketError()
{
    return errno;
}

std::string SocketErrorText(int code)
{
    return support::SystemErrorText(static_cast<unsigned long>(code));
}

bool Interrupted(int code)
{
    return code == EINTR;
}

std::string ResolverErrorText(int code)
{
    // getaddrinfo's results are not errno values, so they need their own text function.
    return gai_strerror(code);
}

Socket OpenSocket(const Endpoint &endpoint)
{
    // Both flags go in with the type, so the socket is non-blocking and closed on exec from the
    // moment it exists, with no later call that could fail.
    const int s =
        socket(endpoint.family, endpoint.type | SOCK_CLOEXEC | SOCK_NONBLOCK, endpoint.protocol);
    return s < 0 ? kNoSocket : s;
}

ConnectStatus StartConnect(Socket s, const Endpoint &endpoint)
{
    if (connect(static_cast<int>(s), reinterpret_cast<const sockaddr *>(endpoint.address.data()),
                static_cast<socklen_t>(endpoint.address.size())) == 0) {
        return ConnectStatus::kConnected;
    }
    // A non-blocking connect normally returns before the handshake ends. These codes mean to wait
    // until the socket is writable and then ask ConnectResult().
    return errno == EINPROGRESS || errno == EWOULDBLOCK || errno == EAGAIN
               ? ConnectStatus::kInProgress
               : ConnectStatus::kFailed;
}

int ConnectResult(Socket s)
{
    int failure = 0;
    socklen_t length = sizeof failure;
    // Reading SO_ERROR also clears it, so a second call could report 0 for a connect that failed.
    // A failure of getsockopt itself is returned in the same way.
    if (getsockopt(static_cast<int>(s), SOL_SOCKET, SO_ERROR, &failure, &length) != 0) {
        return errno;
    }
    return failure;
}

bool SetBlocking(Socket s, bool blocking)
{
    const int flags = fcntl(static_cast<int>(s), F_GETFL, 0);
    if (flags < 0) {
        return false;
    }
    // Only O_NONBLOCK is changed; the other status flags are written back as they were read.
    return fcntl(static_cast<int>(s), F_SETFL,
                 blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}

void SetNoDelay(Socket s)
{
    int one = 1;
    setsockopt(static_cast<int>(s), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void CloseSocket(Socket s)
{
    close(static_cast<int>(s));
}

bool LocalAddressOf(Socket s, std::string &address)
{
    sockaddr_storage mine{};
    socklen_t size = sizeof mine;
    if (getsockname(static_cast<int>(s), reinterpret_cast<sockaddr *>(&mine), &size) != 0) {
        return false;
    }
    // getsockname has set `size` to the length really used, so an IPv4 address gives 16 bytes and
    // not the whole sockaddr_storage.
    address.assign(reinterpret_cast<const char *>(&mine), size);
    return true;
}

WaitStatus WaitForSocket(Socket s, bool forWriting, std::intptr_t wakeup, int timeoutMs)
{
    pollfd polled[2];
    nfds_t count = 0;
    if (s != kNoSocket) {
        polled[count].fd = static_cast<int>(s);
        polled[count].events = forWriting ? POLLOUT : POLLIN;
        polled[count++].revents = 0;
    }
    // The wake-up's index: 1 behind a socket, 0 with kNoSocket. Without a wake-up it equals
    // `count`, and the check at the end skips it.
    const nfds_t wakeAt = count;
    if (wakeup >= 0) {
        polled[count].fd = static_cast<int>(wakeup);
        polled[count].events = POLLIN;
        polled[count++].revents = 0;
    }
    // With neither entry filled, poll just sleeps for the time given.
    const int result = poll(polled, count, timeoutMs);
    if (result < 0) {
        return WaitStatus::kError;
    }
    if (result == 0) {
        return WaitStatus::kTimeout;
    }
    // An error or a hang-up counts as ready: the next call on it tells which.
    if (s != kNoSocket && polled[0].revents != 0) {
        return WaitStatus::kReady;
    }
    return wakeAt < count && polled[wakeAt].revents != 0 ? WaitStatus::kWoken
                                                         : WaitStatus::kTimeout;
}

long ReceiveSome(Socket s, char *buffer, std::size_t size)
{
    return static_cast<long>(recv(static_cast<int>(s), buffer, size, 0));
}

long SendSome(Socket s, const char *data, std::size_t size)
{
    // MSG_NOSIGNAL makes a write to a closed connection fail with EPIPE instead of raising the
    // signal.
    return static_cast<long>(send(static_cast<int>(s), data, size, MSG_NOSIGNAL));
}

}  // namespace tolvane::net
