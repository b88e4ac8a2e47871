// The socket calls the call sources make, the same on every system:
// SocketsPosix.cpp (BSD sockets, poll, getaddrinfo) and SocketsWin32.cpp
// (Winsock), with Resolver.cpp shared by both.  No system header is needed to
// use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tolvane::net {

// A SOCKET on Windows, a descriptor elsewhere.
using Socket = std::intptr_t;
constexpr Socket kNoSocket = -1;

// Makes the socket API ready (Winsock).  Once, before any socket.
bool StartNetworking(std::string &error);

// One address a host name stands for, as the system's resolver gave it.
struct Endpoint {
    int family = 0;
    int type = 0;
    int protocol = 0;
    std::string address;  // the raw socket address
};

enum class SocketKind { kStream, kDatagram };  // TCP, UDP

// What the system's resolver (getaddrinfo) gives for `host` at `port` and
// sockets of `kind`.  False with the resolver's own text in `error`.
bool LookUpAddresses(const std::string &host, const std::string &port, SocketKind kind,
                     std::vector<Endpoint> &found, std::string &error);

// The TCP addresses of `host` at `port`.  False with the reason in `error`.
bool ResolveTcp(const std::string &host, const std::string &port, std::vector<Endpoint> &found,
                std::string &error);

// The address of this machine that datagrams to `host` at `port` leave from
// (the first of its addresses that a UDP socket can be connected to), as a
// raw socket address with port 0.  False with the reason in `error`:
// the resolver's text alone, or the system's for the socket.
bool LocalAddressTowards(const std::string &host, const std::string &port, std::string &local,
                         std::string &error);

// The calling thread's last socket error, and the system's text for it.
int LastSocketError();
std::string SocketErrorText(int code);
// Whether `code` says the call was cut short by a signal.
bool Interrupted(int code);

// A new socket for `endpoint`, not blocking; kNoSocket with the error in
// LastSocketError().
Socket OpenSocket(const Endpoint &endpoint);
enum class ConnectStatus { kConnected, kInProgress, kFailed };
// Starts connecting `s` to `endpoint`.
ConnectStatus StartConnect(Socket s, const Endpoint &endpoint);
// The result of a connect that was in progress once `s` is writable: 0, or
// the error that ended it.
int ConnectResult(Socket s);
bool SetBlocking(Socket s, bool blocking);
// Sends each write at once (TCP_NODELAY).
void SetNoDelay(Socket s);
void CloseSocket(Socket s);
// The raw socket address `s` is bound to; false with the error in
// LastSocketError().
bool LocalAddressOf(Socket s, std::string &address);

enum class WaitStatus { kReady, kWoken, kTimeout, kError };
// Waits until `s` can be read (or, with `forWriting`, written), the wake-up
// whose handle is `wakeup` (support::Wakeup::Handle(); -1: none) is woken, or
// `timeoutMs` has passed (-1: no limit); with kNoSocket only the wake-up
// and the time count.  A socket that is ready is told before a wake-up.
// kError with the reason in LastSocketError(); Interrupted()
// tells a signal.
WaitStatus WaitForSocket(Socket s, bool forWriting, std::intptr_t wakeup, int timeoutMs);

// Reads at most `size` bytes: the count, 0 when the peer has closed, -1 on
// error (LastSocketError()).
long ReceiveSome(Socket s, char *buffer, std::size_t size);
// Sends at most `size` bytes, never raising SIGPIPE: the count, or -1 on
// error (LastSocketError()).
long SendSome(Socket s, const char *data, std::size_t size);

}  // namespace tolvane::net
