// A caller's SIP address, read once where it enters: by each call source
// (baresip's peer URI, Twinkle's From header, a dialog event's remote
// identity) and by baresip's contacts file.  What the announcer needs of it
// (the number to announce, the address the contacts are looked up by, the
// display name) is taken here, and nothing after the sources reads a URI
// again.
#pragma once

#include <string>

namespace tolvane::announce {

struct SipAddress {
    // The URI as written: without angle brackets, display name or the
    // header's parameters.  May be empty.
    std::string uri;
    // The display name as sent, quoted-pairs undone (`"Al\"ice"` gives
    // `Al"ice`; an unquoted one is its tokens as written).  Untrusted bytes.
    std::string displayName;
    bool hasDisplayName = false;  // a display name stood there, even an empty ""
    // The caller's number in a sip:, sips: or tel: URI, percent-decoded: the
    // user part of a SIP URI ("sip:+12015551@host" gives "+12015551"; a
    // telephone-subscriber's ";" parameters are left out), the subscriber of
    // a tel: URI ("tel:+1-201-555;phone-context=x" gives "+1-201-555").
    // Empty for a SIP URI without a user part, for another scheme, and for
    // control characters, which no number holds.  A source that has the
    // caller's number apart from the URI puts it here instead.
    std::string number;
    // The URI without its parameters and headers, scheme and host in lower
    // case, the user part decoded: "SIP:Alice@Example.COM:5060;transport=udp"
    // gives "sip:Alice@example.com:5060".  sips: is kept apart from sip:.
    // Empty when it is not a sip:, sips: or tel: URI.
    std::string address;
};

// `uri` as a source hands over a URI alone (baresip's peer URI, a dialog's
// remote identity); it may stand in angle brackets, with or without a
// display name before them, whose name is not taken.  `uri` is kept as
// given.
SipAddress ReadSipUri(const std::string &uri);

enum class NameAddrStatus {
    kRead,
    kNoUri,            // nothing, or a URI holding '<', '>' or '"'
    kUnclosedQuote,    // the display name has no closing '"'
    kUnclosedBracket,  // the address has no closing '>'
};

// `text` as SIP headers and baresip's contacts file hold an address: a
// name-addr (`"Alice" <sip:1@h>;tag=x`, `Bob Smith <sip:2@h>`) or a bare
// URI without angle brackets (`sip:3@h;tag=y`, whose ';' parameters are the
// header's, not the URI's).  Anything but kRead leaves `address` empty.
NameAddrStatus ReadNameAddr(const std::string &text, SipAddress &address);

}  // namespace tolvane::announce
