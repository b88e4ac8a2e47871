// What the announcer takes from a SIP From header as Twinkle hands it to its
// call scripts (SIP_FROM): `"Alice" <sip:2015551@host>;tag=...`.
#pragma once

#include <string>

namespace tolvane::announce::twinkle {

struct SipFrom {
    std::string uri;   // the caller's URI, without the header's parameters
    std::string name;  // the display name, quoted-pairs undone
    bool hasName = false;
};

// Reads `header` (the header's value).  False when it holds no URI.
bool ParseSipFrom(const std::string &header, SipFrom &from);

}  // namespace tolvane::announce::twinkle
