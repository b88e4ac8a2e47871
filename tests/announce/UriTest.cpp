// URIs: the number to announce and the address to look up.
#include <gtest/gtest.h>

#include <string>

#include "Uri.h"

namespace tolvane::announce {
namespace {

// An empty number means there is nothing to announce. An empty address means the text was not
// taken for a sip:, sips: or tel: URI at all. The two are independent: "sip:host.example.com" has
// an address but no number.
struct UriCase {
    const char *uri;
    const char *number;
    const char *address;
};

TEST(Uri, NumberAndAddress)
{
    // Scheme and host are lowered, while the user part keeps its case and the port stays.
    // Parameters, headers and a password fall away, so "SIP:Bob@HOST:5060;user=phone?subject=x"
    // becomes "sip:Bob@host:5060". A control character decoded from the user part empties the
    // number, but the address keeps it.
    const UriCase cases[] = {
        {"sip:2015551@127.0.0.1:5160", "2015551", "sip:2015551@127.0.0.1:5160"},
        {"sip:+12015551@host", "+12015551", "sip:+12015551@host"},
        {"sips:alice@Example.COM;transport=tls", "alice", "sips:alice@example.com"},
        {"SIP:Bob@HOST:5060;user=phone?subject=x", "Bob", "sip:Bob@host:5060"},
        {"sip:%2B4930%20123@host", "+4930 123", "sip:+4930 123@host"},
        {"sip:user:secret@host", "user", "sip:user@host"},
        {"sip:+1-212-555-1212;postd=pp22@foo.com;user=phone", "+1-212-555-1212",
         "sip:+1-212-555-1212@foo.com"},
        {"sip:host.example.com", "", "sip:host.example.com"},
        {"sip:127.0.0.1:5160;transport=udp", "", "sip:127.0.0.1:5160"},
        {"tel:+1-201-555-0123", "+1-201-555-0123", "tel:+1-201-555-0123"},
        {"tel:7042;phone-context=example.com", "7042", "tel:7042"},
        {"TEL:%2B49", "+49", "tel:+49"},
        {"\"Alice\" <sip:2015551@host>;tag=1", "2015551", "sip:2015551@host"},
        {"<sip:201@host>", "201", "sip:201@host"},
        {"  sip:201@host  ", "201", "sip:201@host"},
        {"sip:%41%zz%4@host", "A%zz%4", "sip:A%zz%4@host"},
        {"sip:%00evil@host", "", "sip:\0evil@host"},
        {"sip:a%0Ab@host", "", "sip:a\nb@host"},
        {"http://example.com/", "", ""},
        {"mailto:alice@example.com", "", ""},
        {"2015551", "", ""},
        {"", "", ""},
        {"sip:", "", "sip:"},
        {"sip:@host", "", "sip:@host"},
    };
    for (const UriCase &c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(NumberFromUri(c.uri), c.number);
        // Some expected addresses hold a NUL; compare the C string part.
        EXPECT_EQ(AddressOfUri(c.uri).c_str(), std::string(c.address));
    }
}

TEST(Uri, PercentDecode)
{
    // Only a '%' with two hex digits after it, in either case, is decoded; anything else is copied
    // as it stands. In "%%41" the first '%' is followed by "%4", so it stays, and reading goes on
    // at the next '%' to give "%A".
    const std::pair<const char *, const char *> cases[] = {
        {"%41%62", "Ab"}, {"%e2%82%ac", "\xE2\x82\xAC"},
        {"100%", "100%"}, {"%4", "%4"},
        {"%%41", "%A"},   {"%g1", "%g1"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(PercentDecode(c.first), c.second) << c.first;
    }
}

}  // namespace
}  // namespace tolvane::announce
