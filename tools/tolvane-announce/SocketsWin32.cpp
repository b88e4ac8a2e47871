// The call sources' sockets on Windows: Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "Sockets.h"
#include "SystemError.h"

namespace tolvane::announce {

// Has to succeed before the other socket functions are used, name resolution included.
bool StartNetworking(std::string &error)
{
    WSADATA data;
    const int result = WSAStartup(MAKEWORD(2, 2), &data);
    if (result != 0) {
        // WSAStartup returns its error itself; WSAGetLastError cannot be asked while Winsock is
        // not running.
        error = "cannot start Winsock: " + SocketErrorText(result);
        return false;
    }
    return true;
}

bool ResolveTcp(const std::string &host, const std::string &port, std::vector<Endpoint> &found,
                std::string &error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *list = nullptr;
    const int resolved = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    if (resolved != 0 || list == nullptr) {
        error = "cannot resolve " + host + ": " + SocketErrorText(resolved);
        return false;
    }
    // The caller's list is replaced only once the lookup has succeeded; a failure leaves it as it
    // was.
    found.clear();
    for (addrinfo *at = list; at != nullptr; at = at->ai_next) {
        Endpoint endpoint;
        endpoint.family = at->ai_family;
        endpoint.type = at->ai_socktype;
        endpoint.protocol = at->ai_protocol;
        // The raw sockaddr bytes are copied because freeaddrinfo releases the list; StartConnect
        // hands them to connect() with this same length.
        endpoint.address.assign(reinterpret_cast<const char *>(at->ai_addr), at->ai_addrlen);
        found.push_back(endpoint);
    }
    freeaddrinfo(list);
    return true;
}

// Winsock keeps this code per thread, so ask on the thread whose call failed, before another
// socket call replaces it.
int LastSocketError()
{
    return WSAGetLastError();
}

std::string SocketErrorText(int code)
{
    const std::string message = host::SystemErrorText(static_cast<unsigned long>(code));
    // The code is kept beside the text: 10061 without a system message gives "socket error
    // (10061)".
    return (message.empty() ? std::string("socket error") : message) + " (" + std::to_string(code) +
           ")";
}

bool Interrupted(int code)
{
    return code == WSAEINTR;
}

Socket OpenSocket(const Endpoint &endpoint)
{
    const SOCKET s = socket(endpoint.family, endpoint.type, endpoint.protocol);
    if (s == INVALID_SOCKET) {
        return kNoSocket;
    }
    if (!SetBlocking(static_cast<Socket>(s), false)) {
        // closesocket may change the last error, so the code of the real failure is saved and put
        // back for the caller's LastSocketError.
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
    // OpenSocket made the socket non-blocking, so a TCP connect usually reports WSAEWOULDBLOCK: it
    // is still under way, and WaitForSockets with `forWriting` tells when it has ended.
    return code == WSAEWOULDBLOCK || code == WSAEINPROGRESS ? ConnectStatus::kInProgress
                                                            : ConnectStatus::kFailed;
}

int ConnectResult(Socket s)
{
    // 0 means no error is pending, which is also true while a connect is still running, so ask
    // only after WaitForSockets has reported the socket ready.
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
    u_long nonBlocking = blocking ? 0 : 1;
    return ioctlsocket(static_cast<SOCKET>(s), FIONBIO, &nonBlocking) == 0;
}

void SetNoDelay(Socket s)
{
    BOOL one = TRUE;
    // The result is ignored: without the option small writes may be delayed, but the connection
    // still works.
    setsockopt(static_cast<SOCKET>(s), IPPROTO_TCP, TCP_NODELAY,
               reinterpret_cast<const char *>(&one), sizeof one);
}

void CloseSocket(Socket s)
{
    closesocket(static_cast<SOCKET>(s));
}

int WaitForSockets(const Socket *sockets, std::size_t count, bool forWriting, int timeoutMs,
                   bool *ready)
{
    // An fd_set holds at most FD_SETSIZE sockets, and FD_SET drops those beyond it, so `count`
    // must stay within that.
    fd_set wanted;
    fd_set failed;
    FD_ZERO(&wanted);
    FD_ZERO(&failed);
    for (std::size_t i = 0; i < count; ++i) {
        FD_SET(static_cast<SOCKET>(sockets[i]), &wanted);
        FD_SET(static_cast<SOCKET>(sockets[i]), &failed);
    }
    timeval limit;
    limit.tv_sec = timeoutMs / 1000;
    // 1500 ms becomes 1 s and 500000 microseconds. A negative timeout passes no limit at all, so
    // these values are then unused.
    limit.tv_usec = (timeoutMs % 1000) * 1000;
    // Winsock reports a failed connect in the exception set.
    const int result = select(0, forWriting ? nullptr : &wanted, forWriting ? &wanted : nullptr,
                              &failed, timeoutMs < 0 ? nullptr : &limit);
    for (std::size_t i = 0; i < count; ++i) {
        const SOCKET s = static_cast<SOCKET>(sockets[i]);
        // A failed connect counts as ready too, so the caller must check the outcome. On a timeout
        // (0) or an error (-1) every entry is false.
        ready[i] = result > 0 && (FD_ISSET(s, &wanted) || FD_ISSET(s, &failed));
    }
    return result;
}

long ReceiveSome(Socket s, char *buffer, std::size_t size)
{
    // recv takes an int, so a large size is capped before the cast. The result may be shorter than
    // asked, 0 once the peer has closed, or negative on an error.
    const int chunk = size > 65536 ? 65536 : static_cast<int>(size);
    return recv(static_cast<SOCKET>(s), buffer, chunk, 0);
}

long SendSome(Socket s, const char *data, std::size_t size)
{
    // One call may send only part: of 100000 bytes at most 65536 go out, and the caller sends the
    // rest from where the result ends.
    const int chunk = size > 65536 ? 65536 : static_cast<int>(size);
    return send(static_cast<SOCKET>(s), data, chunk, 0);
}

}  // namespace tolvane::announce
