// Twinkle's SIP_FROM read into the caller's URI and display name, and the
// hook's message.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "twinkle/HookSocket.h"
#include "twinkle/SipFrom.h"

namespace tolvane::announce::twinkle {
namespace {

TEST(SipFrom, UriAndDisplayName)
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
        SipFrom from;
        EXPECT_EQ(ParseSipFrom(c.header, from), c.ok);
        EXPECT_EQ(from.uri, c.uri);
        EXPECT_EQ(from.hasName, c.name != nullptr);
        EXPECT_EQ(from.name, c.name != nullptr ? c.name : "");
    }
}

TEST(HookMessage, VariablesGoThroughWholeAndBadMessagesAreRefused)
{
    const std::map<std::string, std::string> sent = {
        {"TWINKLE_TRIGGER", "in_call"},
        {"SIP_CALL_ID", "abc@h"},
        {"SIP_FROM", "\"A=B\" <sip:1@h>;tag=x"},
        {"SIP_FROM_USER", ""},
    };
    std::map<std::string, std::string> received;
    ASSERT_TRUE(DecodeHookMessage(EncodeHookMessage(sent), received));
    EXPECT_EQ(received, sent);
    EXPECT_TRUE(DecodeHookMessage("", received));
    EXPECT_TRUE(received.empty());
    for (const std::string &bad :
         {std::string("A=1"), std::string("=1\0", 3), std::string("NOEQUALS\0", 9)}) {
        EXPECT_FALSE(DecodeHookMessage(bad, received)) << bad;
    }
}

}  // namespace
}  // namespace tolvane::announce::twinkle
