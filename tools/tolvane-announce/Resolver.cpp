// ResolveTcp and LocalAddressTowards, the same on every system: getaddrinfo, whose system headers
// and error texts come from ResolverPosix.h or ResolverWin32.h, as the build
// chooses (TOLVANE_RESOLVER_SYSTEM).
#include TOLVANE_RESOLVER_SYSTEM

#include "Sockets.h"

namespace tolvane::announce {
namespace {

// getaddrinfo's answer for `host` at `port` and sockets of `type`; false with
// the resolver's text in `error`.
bool Resolve(const std::string &host, const std::string &port, int type, int protocol,
             std::vector<Endpoint> &found, std::string &error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = type;
    hints.ai_protocol = protocol;
    addrinfo *list = nullptr;
    const int resolved = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    if (resolved != 0 || list == nullptr) {
        error = ResolverErrorText(resolved);
        return false;
    }
    found.clear();
    for (addrinfo *at = list; at != nullptr; at = at->ai_next) {
        Endpoint endpoint;
        endpoint.family = at->ai_family;
        endpoint.type = at->ai_socktype;
        endpoint.protocol = at->ai_protocol;
        endpoint.address.assign(reinterpret_cast<const char *>(at->ai_addr), at->ai_addrlen);
        found.push_back(endpoint);
    }
    freeaddrinfo(list);
    return true;
}

}  // namespace

bool ResolveTcp(const std::string &host, const std::string &port, std::vector<Endpoint> &found,
                std::string &error)
{
    if (!Resolve(host, port, SOCK_STREAM, IPPROTO_TCP, found, error)) {
        error = "cannot resolve " + host + ": " + error;
        return false;
    }
    return true;
}

bool LocalAddressTowards(const std::string &host, const std::string &port, std::string &local,
                         std::string &error)
{
    std::vector<Endpoint> found;
    if (!Resolve(host, port, SOCK_DGRAM, 0, found, error)) {
        return false;
    }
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

}  // namespace tolvane::announce
