// The message Twinkle's call script hands the announcer, and the call it
// tells of.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Caller.h"
#include "twinkle/HookSocket.h"
#include "twinkle/TwinkleSource.h"

namespace tolvane::announce::twinkle {
namespace {

// Sends variables through EncodeHookMessage and DecodeHookMessage and expects them back unchanged,
// then turns a From header and user into a call with CallFromHook and ResolveCaller. The first
// half covers the message format, the second the number and name announced.
TEST(HookMessage, VariablesGoThroughWholeAndBadMessagesAreRefused)
{
    // The value of SIP_FROM holds '=' itself, so a variable must be split at the first one. The
    // empty SIP_FROM_USER must come back as present and empty.
    const std::map<std::string, std::string> sent = {
        {"TWINKLE_TRIGGER", "in_call"},
        {"SIP_CALL_ID", "abc@h"},
        {"SIP_FROM", "\"A=B\" <sip:1@h>;tag=x"},
        {"SIP_FROM_USER", ""},
    };
    std::map<std::string, std::string> received;
    ASSERT_TRUE(DecodeHookMessage(EncodeHookMessage(sent), received));
    EXPECT_EQ(received, sent);
    // An empty message is valid and has no variables; the map still holds the earlier ones, so
    // decoding must clear it.
    EXPECT_TRUE(DecodeHookMessage("", received));
    EXPECT_TRUE(received.empty());
    // No final NUL, no name, no '='. The explicit lengths keep the NUL, at which a plain C string
    // would end.
    for (const std::string &bad :
         {std::string("A=1"), std::string("=1\0", 3), std::string("NOEQUALS\0", 9)}) {
        EXPECT_FALSE(DecodeHookMessage(bad, received)) << bad;
    }
}

TEST(TwinkleCall, TheCallerAsTwinkleToldIt)
{
    struct Case {
        const char *from;      // SIP_FROM
        const char *fromUser;  // SIP_FROM_USER
        const char *wantNumber;
        const char *wantName;
    };
    // A non-empty SIP_FROM_USER wins over the user part of the URI, so 555 is the number and not
    // alice; when it is empty, the URI supplies the number.
    const Case cases[] = {
        // The caller's bytes as sent: Latin-1 recovered into UTF-8.
        {"\"J\xFCrgen\" <sip:999@x>", "", "999", "J\xC3\xBCrgen"},
        {"\"Alice\" <sip:alice@x>", "555", "555", "Alice"},
        {"<sip:201@x>", "", "201", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.from);
        SipAddress from;
        ASSERT_EQ(ReadNameAddr(c.from, from), NameAddrStatus::kRead);
        const RingingCall resolved =
            ResolveCaller("twinkle", CallFromHook("7", from, c.fromUser), nullptr);
        EXPECT_EQ(resolved.id, "7");
        EXPECT_EQ(resolved.number, c.wantNumber);
        EXPECT_EQ(resolved.description, c.wantName);
    }
}

}  // namespace
}  // namespace tolvane::announce::twinkle
