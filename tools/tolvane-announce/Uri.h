// What a caller's URI tells: the number to announce and the address to look
// up in the contacts.
#pragma once

#include <string>

namespace tolvane::announce {

// Decodes %XX escapes; a '%' not followed by two hex digits stays as it is.
std::string PercentDecode(const std::string &text);

// The caller's number in a sip:, sips: or tel: URI, percent-decoded: the
// user part of a SIP URI ("sip:+12015551@host" gives "+12015551"), the
// subscriber of a tel: URI ("tel:+1-201-555;phone-context=x" gives
// "+1-201-555").  Empty for a SIP URI without a user part, for another
// scheme, and for control characters, which no number holds.  The URI may
// stand in angle brackets, with or without a display name before them.
std::string NumberFromUri(const std::string &uri);

// The URI without its parameters and headers, scheme and host in lower
// case, the user part decoded: "SIP:Alice@Example.COM:5060;transport=udp"
// gives "sip:Alice@example.com:5060".  sips: is kept apart from sip:.  Empty
// when it is not a sip:, sips: or tel: URI.
std::string AddressOfUri(const std::string &uri);

// What the announcer takes from a caller's URI, read once.
struct UriParts {
    std::string number;   // NumberFromUri
    std::string address;  // AddressOfUri
};
UriParts ParseUri(const std::string &uri);

}  // namespace tolvane::announce
