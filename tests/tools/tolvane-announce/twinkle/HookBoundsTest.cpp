// What a hook sends, whatever Twinkle hands it: within the message's limit,
// with the trigger and the call id of every event.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "SipAddress.h"
#include "twinkle/HookBounds.h"
#include "twinkle/HookSocket.h"

namespace tolvane::announce::twinkle {
namespace {

// Whether `text` reads as a From header's address.
bool ReadFrom(const std::string &text, SipAddress &from)
{
    return ReadNameAddr(text, from) == NameAddrStatus::kRead;
}

// Builds the variables of one failed call. Only the From header and the call id vary; the trigger
// stays fixed, so a test can tell whether it came through unchanged.
std::map<std::string, std::string> Event(const std::string &from, const std::string &id = "c1")
{
    return {{"TWINKLE_TRIGGER", "in_call_failed"},
            {"SIP_CALL_ID", id},
            {"SIP_FROM", from},
            {"SIP_FROM_USER", "2015551"}};
}

TEST(HookBounds, EverySizeOfCallerTextLeavesTheTriggerAndTheCallId)
{
    // The header that makes the whole message exactly 65,536 bytes.
    const std::string fill = "\" <sip:2015551@h>;tag=1";
    // The size of the message with an empty SIP_FROM. Taking it, the 23 bytes of fill and the
    // opening quote from the limit leaves the number of 'A's that makes the message exactly as
    // long as allowed.
    const std::size_t rest = EncodeHookMessage(Event("")).size();
    const std::string exact =
        "\"" + std::string(kHookMessageLimit - rest - fill.size() - 1, 'A') + fill;
    ASSERT_EQ(EncodeHookMessage(Event(exact)).size(), kHookMessageLimit);

    struct Case {
        const char *what;
        std::string from;
        const char *uri;  // of the header sent; "" when it cannot be read
        std::size_t nameBytes;
    };
    // An empty uri skips the address checks. The megabyte URI has one as well, because its header
    // is read after the loop, where just the start of the URI is expected. In the case with
    // backslashes, 5000 of them are 2500 quoted-pairs, so the name reads as 2500 + 1 + 5000 = 7501
    // bytes; kFromNameKept counts bytes of that decoded name, not of the header text.
    const Case cases[] = {
        {"an ordinary header, sent as it is", "\"Alice\" <sip:2015551@h>;tag=1", "sip:2015551@h",
         5},
        {"the message of exactly the limit", exact, "sip:2015551@h", kFromNameKept},
        {"a 100 KB display name", "\"" + std::string(100000, 'B') + "\" <sip:7@h>", "sip:7@h",
         kFromNameKept},
        {"a 1 MB URI", "<sip:" + std::string(1000000, '9') + "@h>", "", 0},
        {"quotes and backslashes in a long name",
         "\"" + std::string(5000, '\\') + "\\\"" + std::string(5000, 'x') + "\" <sip:8@h>",
         "sip:8@h", kFromNameKept},
        {"100 KB that is no header", std::string(100000, '<'), "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, std::string> variables = Event(c.from);
        BoundHookVariables(variables);
        // Half the limit, stricter than the socket needs, so even the largest caller text leaves
        // room in the message.
        EXPECT_LE(EncodeHookMessage(variables).size(), kHookMessageLimit / 2);
        // The index operator adds an empty value for a missing key, so a variable that was dropped
        // fails here as well as one that was changed.
        EXPECT_EQ(variables["TWINKLE_TRIGGER"], "in_call_failed");
        EXPECT_EQ(variables["SIP_CALL_ID"], "c1");
        EXPECT_LE(variables["SIP_FROM"].size(), kFromKept);
        SipAddress from;
        const bool read = ReadFrom(variables["SIP_FROM"], from);
        if (*c.uri != '\0') {
            ASSERT_TRUE(read);
            EXPECT_EQ(from.uri, c.uri);
            EXPECT_EQ(from.displayName.size(), c.nameBytes);
        }
        // A header that already fits has to arrive byte for byte, its tag and quoting included.
        if (c.from.size() <= kFromKept) {
            EXPECT_EQ(variables["SIP_FROM"], c.from);
        }
    }
    // The URI is cut, not lost.
    std::map<std::string, std::string> variables =
        Event("<sip:" + std::string(1000000, '9') + "@h>");
    BoundHookVariables(variables);
    SipAddress from;
    ASSERT_TRUE(ReadFrom(variables["SIP_FROM"], from));
    // The bound covers the scheme too, so "sip:" takes 4 of the kFromUriKept bytes and digits fill
    // the rest; the host at the end is cut off.
    EXPECT_EQ(from.uri, "sip:" + std::string(kFromUriKept - 4, '9'));
}

TEST(HookBounds, LongCallIdsStayApartAndAreTheirOwnBound)
{
    const std::string base(5000, 'i');
    // The two ids differ in their last byte alone. Cutting them to a shorter prefix would make two
    // calls look like one.
    const std::string a = BoundedCallId(base + "a");
    const std::string b = BoundedCallId(base + "b");
    EXPECT_EQ(a.size(), kCallIdKept);
    EXPECT_NE(a, b);
    EXPECT_EQ(BoundedCallId(a), a);  // the announcer bounds what the hook bounded
    EXPECT_EQ(BoundedCallId("short@h"), "short@h");
    const std::string exact(kCallIdKept, 'x');
    EXPECT_EQ(BoundedCallId(exact), exact);
    // One byte over the bound is enough to change the id, so it cannot be confused with the one
    // that fits exactly.
    EXPECT_NE(BoundedCallId(exact + "x"), exact);
}

TEST(HookBounds, CutsFallOnWholeCharacters)
{
    // A name of two-byte characters cut inside none.
    std::string name;
    for (int i = 0; i < 6000; ++i) {
        name += "\xc3\xbc";
    }
    std::map<std::string, std::string> variables = Event("\"" + name + "\" <sip:1@h>");
    variables["SIP_FROM_USER"] = name;
    BoundHookVariables(variables);
    SipAddress from;
    ASSERT_TRUE(ReadFrom(variables["SIP_FROM"], from));
    // These expectations count on kFromNameKept and kFromUserKept being even. With an odd bound,
    // substr would end on a lone \xc3 while a cut on whole characters would stop one byte earlier.
    EXPECT_EQ(from.displayName, name.substr(0, kFromNameKept));
    EXPECT_EQ(variables["SIP_FROM_USER"], name.substr(0, kFromUserKept));
}

}  // namespace
}  // namespace tolvane::announce::twinkle
