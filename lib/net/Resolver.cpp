// LookUpAddresses, ResolveTcp and LocalAddressTowards, the same on every
// system, over the system's resolver (getaddrinfo, in both socket APIs) and
// sockets.
#include "SystemSockets.h"

#include "Sockets.h"
#include "SystemText.h"

namespace tolvane::net {

bool LookUpAddresses(const std::string &host, const std::string &port, SocketKind kind,
                     std::vector<Endpoint> &found, std::string &error)
{
    addrinfo hints{};
    // Asks for IPv4 and IPv6 addresses alike.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = kind == SocketKind::kStream ? SOCK_STREAM : SOCK_DGRAM;
    hints.ai_protocol = kind == SocketKind::kStream ? IPPROTO_TCP : 0;
    addrinfo *list = nullptr;
    const int resolved = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    if (resolved != 0 || list == nullptr) {
        error = ResolverErrorText(resolved);
        return false;
    }
    // Cleared only once the lookup has succeeded, so a failure leaves the caller's list as it was.
    found.clear();
    for (const addrinfo *at = list; at != nullptr; at = at->ai_next) {
        // The address is copied as raw bytes with its length, since it may contain zero bytes and
        // its memory goes with freeaddrinfo() below.
        found.push_back({at->ai_family, at->ai_socktype, at->ai_protocol,
                         std::string(reinterpret_cast<const char *>(at->ai_addr),
                                     static_cast<std::size_t>(at->ai_addrlen))});
    }
    freeaddrinfo(list);
    return true;
}

bool ResolveTcp(const std::string &host, const std::string &port, std::vector<Endpoint> &found,
                std::string &error)
{
    if (!LookUpAddresses(host, port, SocketKind::kStream, found, error)) {
        // Puts the host in front of the resolver's reason, in printable form because it is text
        // from outside.
        error = "cannot resolve " + support::PrintableSystemText(host) + ": " + error;
        return false;
    }
    return true;
}

// Tries the resolved addresses in order until one yields a local address. If an IPv6 address has
// no route, for instance, the next one is tried; when all fail, the reason of the last stays in
// `error`.
bool LocalAddressTowards(const std::string &host, const std::string &port, std::string &local,
                         std::string &error)
{
    std::vector<Endpoint> found;
    if (!LookUpAddresses(host, port, SocketKind::kDatagram, found, error)) {
        return false;
    }
    // `error` holds text from here on even when a later address succeeds, so callers must go by
    // the return value.
    error = "no address";
    for (const Endpoint &endpoint : found) {
        const Socket s = OpenSocket(endpoint);
        if (s == kNoSocket) {
            error = SocketErrorText(LastSocketError());
            continue;
        }
        // A datagram socket connects at once: it only chooses a route.
        const bool done =
            StartConnect(s, endpoint) == ConnectStatus::kConnected && LocalAddressOf(s, local);
        // Read before CloseSocket(), which may itself change the last socket error.
        if (!done) {
            error = SocketErrorText(LastSocketError());
        }
        CloseSocket(s);
        if (done) {
            return true;
        }
    }
    return false;
}

}  // namespace tolvane::net
