// A caller's SIP address: the number to announce and the address to look
// up, from a URI alone and from a name-addr (Twinkle's SIP_FROM, a contacts
// line).
#include <gtest/gtest.h>

#include <string>

#include "SipAddress.h"

namespace tolvane::announce {
namespace {

struct UriCase {
    const char *uri;
    const char *number;
    const char *address;
};

TEST(SipAddress, NumberAndAddressOfAUri)
{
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
        const SipAddress read = ReadSipUri(c.uri);
        EXPECT_EQ(read.number, c.number);
        // Some expected addresses hold a NUL; compare the C string part.
        EXPECT_EQ(read.address.c_str(), std::string(c.address));
    }
}

TEST(SipAddress, UriAndDisplayNameOfANameAddr)
{
    struct Case {
        const char *header;
        bool ok;
        const char *uri;
        const char *name;  // nullptr: none
    };
    const Case cases[] = {
        // What Twinkle 1.10 hands over from baresip's INVITE.
        {"\"Alice\" <sip:2015551@127.0.0.1:26141>;tag=428b9468", true,
         "sip:2015551@127.0.0.1:26141", "Alice"},
        // Quoted-pairs undone; '<', '>' and ';' inside quotes are the name's.
        {"\"Al\\\"ice \\\\ Bob\" <sip:1@h>;tag=2", true, "sip:1@h", "Al\"ice \\ Bob"},
        {"\"A <b>; c\" <sip:9@h>", true, "sip:9@h", "A <b>; c"},
        {"\"\" <sip:9@h>", true, "sip:9@h", ""},
        // An unquoted display name is every token before '<'.
        {"Alice Example <sip:2015551@h>;tag=1", true, "sip:2015551@h", "Alice Example"},
        {"  Bob\t<sip:7@h>", true, "sip:7@h", "Bob"},
        // No display name.
        {"<sip:1@h>;tag=3", true, "sip:1@h", nullptr},
        {"sip:1@h;tag=4", true, "sip:1@h", nullptr},
        {"<tel:+1-201-555>", true, "tel:+1-201-555", nullptr},
        {"\"Jürgen\" <sips:jurgen@example.com>", true, "sips:jurgen@example.com", "Jürgen"},
        // Not a From header.
        {"", false, "", nullptr},
        {"\"Unclosed <sip:1@h>", false, "", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.header);
        SipAddress from;
        EXPECT_EQ(ReadNameAddr(c.header, from) == NameAddrStatus::kRead, c.ok);
        EXPECT_EQ(from.uri, c.uri);
        EXPECT_EQ(from.hasDisplayName, c.name != nullptr);
        EXPECT_EQ(from.displayName, c.name != nullptr ? c.name : "");
    }
}

}  // namespace
}  // namespace tolvane::announce
