// The message Twinkle's call script hands the announcer.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "twinkle/HookSocket.h"

namespace tolvane::announce::twinkle {
namespace {

// A map of hook variables must survive encoding and decoding unchanged, even with an empty value
// or an '=' inside one, while malformed messages are refused.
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
    // The map still holds four entries here, so decoding has to clear it.
    EXPECT_TRUE(DecodeHookMessage("", received));
    EXPECT_TRUE(received.empty());
    // In turn: no closing NUL, an empty name, no '='. The explicit lengths keep the trailing NUL.
    for (const std::string &bad :
         {std::string("A=1"), std::string("=1\0", 3), std::string("NOEQUALS\0", 9)}) {
        EXPECT_FALSE(DecodeHookMessage(bad, received)) << bad;
    }
}

}  // namespace
}  // namespace tolvane::announce::twinkle
