// One hook's message read as it arrives, in pieces of any size: whole
// within the limit; past it, only the call id it names.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "twinkle/HookBounds.h"
#include "twinkle/HookReader.h"
#include "twinkle/HookSocket.h"

namespace tolvane::announce::twinkle {
namespace {

// Encodes sets of variables into messages, feeds each to a HookReader in pieces of several sizes
// and then asks for the variables, the size verdict and the call id. A complete message within the
// limit gives back its variables and its id. One over the limit gives no variables, but its call
// id is still found wherever it stands, bounded by BoundedCallId. Results are read after the last
// Feed and must not depend on the piece size.
TEST(HookReader, WholeMessagesAndTheCallIdOfOnesTooLarge)
{
    const std::string longId = std::string(3000, 'q') + "@h";
    struct Case {
        const char *what;
        std::map<std::string, std::string> variables;
        bool whole;          // read as a message
        std::string callId;  // what CallId() gives
    };
    // The map sorts by name, so that order, not the one written here, decides what comes first in
    // the message: A_LARGE precedes SIP_CALL_ID, which precedes SIP_FROM. The last case has a name
    // that merely ends in SIP_CALL_ID, which must not be taken for the variable.
    const Case cases[] = {
        {"an ordinary event",
         {{"TWINKLE_TRIGGER", "in_call"}, {"SIP_CALL_ID", "a@h"}, {"SIP_FROM", "<sip:1@h>"}},
         true,
         "a@h"},
        {"too large: its id comes first",
         {{"TWINKLE_TRIGGER", "in_call_failed"},
          {"SIP_CALL_ID", "b@h"},
          {"SIP_FROM", std::string(100000, 'F')}},
         false,
         "b@h"},
        {"too large: its id after the large part",
         {{"A_LARGE", std::string(70000, 'x')}, {"SIP_CALL_ID", "c@h"}},
         false,
         "c@h"},
        {"too large: a long id, bounded as the hook bounds it",
         {{"SIP_CALL_ID", longId}, {"SIP_FROM", std::string(100000, 'F')}},
         false,
         BoundedCallId(longId)},
        {"too large: no id", {{"SIP_FROM", std::string(100000, 'F')}}, false, ""},
        {"too large: an '=' in a long name is not an id",
         {{std::string(100, 'N') + "SIP_CALL_ID", "d@h"}, {"SIP_FROM", std::string(70000, 'F')}},
         false,
         ""},
    };
    for (const Case &c : cases) {
        const std::string message = EncodeHookMessage(c.variables);
        // Pieces of one byte split names, values and their ends everywhere, while the message's
        // own size feeds it all at once.
        for (const std::size_t piece :
             {std::size_t{1}, std::size_t{7}, std::size_t{4096}, message.size()}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            HookReader reader;
            for (std::size_t at = 0; at < message.size(); at += piece) {
                const std::string part = message.substr(at, piece);
                reader.Feed(part.data(), part.size());
            }
            std::map<std::string, std::string> read;
            EXPECT_EQ(reader.Variables(read), c.whole);
            EXPECT_EQ(reader.TooLarge(), !c.whole);
            if (c.whole) {
                EXPECT_EQ(read, c.variables);
            }
            EXPECT_EQ(reader.CallId(), c.callId);
        }
    }
}

TEST(HookReader, AMessageCutShortIsNone)
{
    HookReader reader;
    // The id looks complete, but without its closing NUL it could be the start of a longer one,
    // such as "a@host", so CallId gives nothing.
    const std::string part = "SIP_CALL_ID=a@h";  // no NUL yet
    reader.Feed(part.data(), part.size());
    std::map<std::string, std::string> read;
    EXPECT_FALSE(reader.Variables(read));
    EXPECT_EQ(reader.CallId(), "");
}

}  // namespace
}  // namespace tolvane::announce::twinkle
