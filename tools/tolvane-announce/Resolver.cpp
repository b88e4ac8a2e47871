// ResolveTcp, the same on every system: getaddrinfo, whose system headers
// and error texts come from ResolverPosix.h or ResolverWin32.h, as the build
// chooses (TOLVANE_RESOLVER_SYSTEM).
#include TOLVANE_RESOLVER_SYSTEM

#include "Sockets.h"

namespace tolvane::announce {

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
        error = "cannot resolve " + host + ": " + ResolverErrorText(resolved);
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

}  // namespace tolvane::announce
