// The call sources' sockets on Windows: Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "Sockets.h"
#include "SystemError.h"
#include "SystemSockets.h"

namespace tolvane::net {

bool StartNetworking(std::string &error)
{
    WSADATA data;
    const int result = WSAStartup(MAKEWORD(2, 2), &data);
    if (result != 0) {
        // WSAStartup returns its error directly; WSAGetLastError() cannot be relied on before
        // Winsock has started.
        error = "cannot start Winsock: " + SocketErrorText(result);
        return false;
    }
    return true;
}

int LastSocketError()
{
    return WSAGetLastError();
}

std::string SocketErrorText(int code)
{
    const std::string message = support::SystemErrorText(static_cast<unsigned long>(code));
    // The number is added even when the system has a text. Code 10054 without one gives "socket
    // error (10054)".
    return (message.empty() ? std::string("socket error") : message) + " (" + std::to_string(code) +
           ")";
}

bool Interrupted(int code)
{
    return code == WSAEINTR;
}

std::string ResolverErrorText(int code)
{
    // Winsock's getaddrinfo returns ordinary Winsock error codes, so the socket text serves here
    // too.
    return SocketErrorText(code);
}

Socket OpenSocket(const Endpoint &endpoint)
{
    const SOCKET s = socket(endpoint.family, endpoint.type, endpoint.protocol);
    if (s == INVALID_SOCKET) {
        return kNoSocket;
    }
    // Winsock's socket() takes no non-blocking flag in the type, so the mode is set in a second
    // step that can fail by itself.
    if (!SetBlocking(static_cast<Socket>(s), false)) {
        // closesocket may replace the thread's last error, so the code is saved and put back for
        // the caller to read with LastSocketError().
        const int code = WSAGetLastError();
        closesocket(s);
        WSASetLastError(code);
        return kNoSocket;
    }
    return static_cast<Socket>(s);
}

ConnectStatus StartConnect(Socket s, const Endpoint &endpoint)
{
    if (connect(static_cast<SOCKET>(s), reinterpret_cast<const sockaddr *>(endpoint.address.data()),
                static_cast<int>(endpoint.address.size())) == 0) {
        return ConnectStatus::kConnected;
    }
    const int code = WSAGetLastError();
    // WSAEWOULDBLOCK is Winsock's usual answer to a connect on a non-blocking socket, where POSIX
    // gives EINPROGRESS.
    return code == WSAEWOULDBLOCK || code == WSAEINPROGRESS ? ConnectStatus::kInProgress
                                                            : ConnectStatus::kFailed;
}

int ConnectResult(Socket s)
{
    int failure = 0;
    int length = sizeof failure;
    if (getsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&failure),
                   &length) != 0) {
        return WSAGetLastError();
    }
    return failure;
}

bool SetBlocking(Socket s, bool blocking)
{
    // FIONBIO asks whether the socket is non-blocking, the opposite of `blocking`.
    u_long nonBlocking = blocking ? 0 : 1;
    return ioctlsocket(static_cast<SOCKET>(s), FIONBIO, &nonBlocking) == 0;
}

void SetNoDelay(Socket s)
{
    BOOL one = TRUE;
    setsockopt(static_cast<SOCKET>(s), IPPROTO_TCP, TCP_NODELAY,
               reinterpret_cast<const char *>(&one), sizeof one);
}

void CloseSocket(Socket s)
{
    closesocket(static_cast<SOCKET>(s));
}

bool LocalAddressOf(Socket s, std::string &address)
{
    sockaddr_storage mine{};
    int size = sizeof mine;
    if (getsockname(static_cast<SOCKET>(s), reinterpret_cast<sockaddr *>(&mine), &size) != 0) {
        return false;
    }
    address.assign(reinterpret_cast<const char *>(&mine), static_cast<std::size_t>(size));
    return true;
}

namespace {

DWORD Milliseconds(int timeoutMs)
{
    // Every negative time means no limit, not just -1: cast directly, -5 would become a wait of
    // 4294967291 ms.
    return timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
}

// select() on `s` alone: a connect in progress, which Winsock reports
// failed in the exception set.
WaitStatus Select(SOCKET s, bool forWriting, int timeoutMs)
{
    fd_set wanted;
    fd_set failed;
    FD_ZERO(&wanted);
    FD_ZERO(&failed);
    FD_SET(s, &wanted);
    FD_SET(s, &failed);
    timeval limit;
    // 2500 ms becomes 2 s and 500000 microseconds. For a negative time the limit is filled but not
    // used, as select gets a null pointer.
    limit.tv_sec = timeoutMs / 1000;
    limit.tv_usec = (timeoutMs % 1000) * 1000;
    const int result = select(0, forWriting ? nullptr : &wanted, forWriting ? &wanted : nullptr,
                              &failed, timeoutMs < 0 ? nullptr : &limit);
    // A socket in either set gives kReady, so after a connect the caller still has to ask
    // ConnectResult() whether it succeeded.
    return result < 0    ? WaitStatus::kError
           : result == 0 ? WaitStatus::kTimeout
                         : WaitStatus::kReady;
}

}  // namespace

WaitStatus WaitForSocket(Socket s, bool forWriting, std::intptr_t wakeup, int timeoutMs)
{
    const HANDLE wake = reinterpret_cast<HANDLE>(wakeup);
    if (s == kNoSocket) {
        if (wakeup == -1) {
            // There is nothing to wait for but the time, so its end is the only result.
            Sleep(Milliseconds(timeoutMs));
            return WaitStatus::kTimeout;
        }
        return WaitForSingleObject(wake, Milliseconds(timeoutMs)) == WAIT_OBJECT_0
                   ? WaitStatus::kWoken
                   : WaitStatus::kTimeout;
    }
    const SOCKET socket = static_cast<SOCKET>(s);
    if (forWriting || wakeup == -1) {
        return Select(socket, forWriting, timeoutMs);
    }
    // The socket's readiness as an event, waited for beside the wake-up.
    // An event selected while bytes are waiting is set at once.
    WSAEVENT ready = WSACreateEvent();
    if (ready == WSA_INVALID_EVENT) {
        return WaitStatus::kError;
    }
    WaitStatus status = WaitStatus::kError;
    // FD_CLOSE is asked for as well, so that a peer closing the connection ends the wait.
    if (WSAEventSelect(socket, ready, FD_READ | FD_CLOSE) == 0) {
        // The socket's event comes first because WaitForMultipleObjects reports the lowest index
        // that is set: when both are, the result is kReady and not kWoken.
        const HANDLE handles[2] = {ready, wake};
        const DWORD which = WaitForMultipleObjects(2, handles, FALSE, Milliseconds(timeoutMs));
        status = which == WAIT_OBJECT_0       ? WaitStatus::kReady
                 : which == WAIT_OBJECT_0 + 1 ? WaitStatus::kWoken
                 : which == WAIT_TIMEOUT      ? WaitStatus::kTimeout
                                              : WaitStatus::kError;
        // Back to a plain blocking socket.
        WSAEventSelect(socket, nullptr, 0);
        // WSAEventSelect makes the socket non-blocking, and ioctlsocket refuses to make it
        // blocking while events are selected. The selection must therefore be cancelled before
        // this call.
        SetBlocking(s, true);
    }
    // Reached whether or not the selection worked, so the event is closed on both paths.
    WSACloseEvent(ready);
    return status;
}

long ReceiveSome(Socket s, char *buffer, std::size_t size)
{
    // recv takes an int, so the size is capped before the cast. A request for 100000 bytes reads
    // at most 65536, and the caller asks again for the rest.
    const int chunk = size > 65536 ? 65536 : static_cast<int>(size);
    return recv(static_cast<SOCKET>(s), buffer, chunk, 0);
}

long SendSome(Socket s, const char *data, std::size_t size)
{
    // The same cap as for receiving: of 100000 bytes at most 65536 go out, and the caller goes on
    // from the count returned.
    const int chunk = size > 65536 ? 65536 : static_cast<int>(size);
    return send(static_cast<SOCKET>(s), data, chunk, 0);
}

}  // namespace tolvane::net
