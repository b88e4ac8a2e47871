// ResolveTcp and LocalAddressTowards, the same on every system, over the
// system's resolver (LookUpAddresses) and sockets.
#include "Sockets.h"

#include "SystemText.h"

namespace tolvane::net {

bool ResolveTcp(const std::string &host, const std::string &port, std::vector<Endpoint> &found,
                std::string &error)
{
    if (!LookUpAddresses(host, port, SocketKind::kStream, found, error)) {
        error = "cannot resolve " + support::PrintableSystemText(host) + ": " + error;
        return false;
    }
    return true;
}

bool LocalAddressTowards(const std::string &host, const std::string &port, std::string &local,
                         std::string &error)
{
    std::vector<Endpoint> found;
    if (!LookUpAddresses(host, port, SocketKind::kDatagram, found, error)) {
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

}  // namespace tolvane::net
