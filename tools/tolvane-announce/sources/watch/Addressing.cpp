/*
 * Reads SIP addresses with libre and decides whether a text can serve as a URI to watch.
 */
#include "Addressing.h"

#include "Shown.h"
#include "WatchSource.h"

namespace tolvane::announce::watch {

std::string PlText(const pl &text)
{
    return text.p != nullptr ? std::string(text.p, text.l) : std::string();
}

// The spans in `decoded` point into `text` and copy nothing, so `text` must outlive them.
bool DecodeUri(const std::string &text, uri &decoded)
{
    pl whole;
    pl_set_str(&whole, text.c_str());
    return uri_decode(&decoded, &whole) == 0;
}

std::string HostOf(const uri &decoded)
{
    return PlText(decoded.host);
}

std::string PortOf(const uri &decoded)
{
    return std::to_string(decoded.port != 0 ? decoded.port : 5060);
}

bool CheckWatchUri(const std::string &text, std::string &error)
{
    uri decoded;
    if (text.find_first_of(" \t\r\n<>\"") != std::string::npos || !DecodeUri(text, decoded) ||
        !pl_isset(&decoded.host)) {
        error = "not a SIP URI: " + Shown(text);
        return false;
    }
    // The case of the scheme does not matter: "SIP:" passes, "sips:" does not.
    if (pl_strcasecmp(&decoded.scheme, "sip") != 0) {
        error = "not a sip: URI: " + Shown(text);
        return false;
    }
    return true;
}

}  // namespace tolvane::announce::watch
