// The host programs' calls into the plug-in over a table of recording entry
// points: each call is made once, with what the program gave, and its trace
// lines come out around it in order; and what each speak failure's cause
// tells the user.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConsoleCapture.h"
#include "TracedPlugin.h"

namespace tolvane::host {
namespace {

using testing::EventLines;
using testing::Printed;

// The entry points' calls, as "Name(args)", in order; Connect's result.
std::vector<std::string> g_calls;
// Kept global, like the record of calls, because the entry points are plain functions with no
// argument that could carry a test's state. Set it before the call to Connect.
int32_t g_connectResult = 0;

int32_t TOLVANE_CALL FakeConnect()
{
    g_calls.push_back("Connect()");
    return g_connectResult;
}
int32_t TOLVANE_CALL FakeDisconnect()
{
    g_calls.push_back("Disconnect()");
    return 0;
}
int32_t TOLVANE_CALL FakeRing(int32_t state)
{
    g_calls.push_back("Ring(" + std::to_string(state) + ")");
    return 0;
}
// Null and an empty text are recorded differently, "null" and "[]", so a row can demand that no
// number reaches the plug-in as an empty string. The text is copied into the record, which
// therefore does not depend on the pointer after the call.
int32_t TOLVANE_CALL FakeSetCallState(int32_t state, const char *text)
{
    g_calls.push_back("SetCallState(" + std::to_string(state) + ", " +
                      (text == nullptr ? "null" : "[" + std::string(text) + "]") + ")");
    return 0;
}

// Holds a table filled with the recording functions, and resets the globals before each test so
// that no call or Connect result is carried over from the one before.
class TracedPluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_calls.clear();
        g_connectResult = 0;
        entryPoints_.Connect = &FakeConnect;
        entryPoints_.Disconnect = &FakeDisconnect;
        entryPoints_.Ring = &FakeRing;
        entryPoints_.SetCallState = &FakeSetCallState;
    }

    // The trace lines of `calls`, made through a TracedPlugin.
    std::vector<std::string> Traced(const std::function<void(TracedPlugin &)> &calls)
    {
        // Made at the first use, shared by the tests after that and never deleted.
        static support::Console *const console = new support::Console("test", false);
        TracedPlugin traced(entryPoints_, *console);
        // Printed runs the calls and returns what they wrote; EventLines then takes off the times.
        // A line that is no event line comes back starting with "?|", so stray output fails the
        // comparison instead of being dropped.
        return EventLines(Printed([&] { calls(traced); }));
    }

    PluginEntryPoints entryPoints_;
};

TEST_F(TracedPluginTest, EachCallIsMadeOnceBetweenItsLines)
{
    struct Row {
        const char *what;
        std::function<void(TracedPlugin &)> call;
        // The trace and the record of calls are compared separately: the first shows what was
        // printed, the second what the plug-in was given.
        std::vector<std::string> lines;
        std::vector<std::string> calls;
    };
    // Ring(0) has a second line when it returns and Ring(1) has none. Connect is the one call here
    // whose result is printed.
    const Row rows[] = {
        {"Connect succeeds",
         [](TracedPlugin &p) { EXPECT_EQ(p.Connect(), 0); },
         {"host|> Connect()", "host|< Connect() = 0"},
         {"Connect()"}},
        {"Ring(1) has no result line",
         [](TracedPlugin &p) { p.Ring(1); },
         {"host|> Ring(1)"},
         {"Ring(1)"}},
        {"Ring(0) says when it returned",
         [](TracedPlugin &p) { p.Ring(0); },
         {"host|> Ring(0)", "host|< Ring(0) returned"},
         {"Ring(0)"}},
        {"Disconnect",
         [](TracedPlugin &p) { p.Disconnect(); },
         {"host|> Disconnect()"},
         {"Disconnect()"}},
        {"SetCallState with a number",
         [](TracedPlugin &p) { p.SetCallState(1, "201"); },
         {"host|> SetCallState(1, \"201\")"},
         {"SetCallState(1, [201])"}},
        {"SetCallState with no number",
         [](TracedPlugin &p) { p.SetCallState(0, ""); },
         {"host|> SetCallState(0, \"\")"},
         {"SetCallState(0, [])"}},
        {"a whole call",
         [](TracedPlugin &p) {
             // Run through one TracedPlugin, so this row also checks that the lines of successive
             // calls keep their order.
             p.Connect();
             p.SetCallState(1, "5551234");
             p.Ring(1);
             p.Ring(0);
             p.Disconnect();
         },
         {"host|> Connect()", "host|< Connect() = 0", "host|> SetCallState(1, \"5551234\")",
          "host|> Ring(1)", "host|> Ring(0)", "host|< Ring(0) returned", "host|> Disconnect()"},
         {"Connect()", "SetCallState(1, [5551234])", "Ring(1)", "Ring(0)", "Disconnect()"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // SetUp runs once for the whole test, not for each row, so the record is emptied here;
        // otherwise a row would also see the calls of the rows before it.
        g_calls.clear();
        EXPECT_EQ(Traced(row.call), row.lines);
        EXPECT_EQ(g_calls, row.calls);
    }
}

TEST_F(TracedPluginTest, ConnectReportsAndReturnsTheResult)
{
    g_connectResult = 1;
    // Starts at a value that is neither success nor the 1 set above, so the check at the end
    // passes only if Connect's result was really handed back.
    int32_t result = -1;
    EXPECT_EQ(Traced([&](TracedPlugin &p) { result = p.Connect(); }),
              (std::vector<std::string>{"host|> Connect()", "host|< Connect() = 1"}));
    EXPECT_EQ(result, 1);
}

TEST_F(TracedPluginTest, RingRunsWhatComesBeforeTheCallBetweenTheLineAndTheCall)
{
    std::vector<std::string> seen;
    const std::vector<std::string> lines = Traced([&](TracedPlugin &p) {
        p.Ring(0, [&] {
            std::fflush(stdout);
            seen = g_calls;  // the plug-in not called yet
            g_calls.push_back("before");
        });
    });
    // What runs before the call adds no line of its own to the trace.
    EXPECT_EQ(lines, (std::vector<std::string>{"host|> Ring(0)", "host|< Ring(0) returned"}));
    // This would also hold if the function passed to Ring had never run; the "before" entry in the
    // next check shows that it did, and that it came ahead of the plug-in's call.
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(g_calls, (std::vector<std::string>{"before", "Ring(0)"}));
}

TEST_F(TracedPluginTest, CallerTextInTheNumberIsEscapedInItsLine)
{
    const std::vector<std::string> lines =
        Traced([](TracedPlugin &p) { p.SetCallState(1, "20\x1b[2J1"); });
    // Stops the test here if there is no line, since lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find('\x1b'), std::string::npos) << lines[0];
    ASSERT_EQ(g_calls.size(), 1u);
}

TEST(ExplainSpeakFailure, EachCauseAndItsWayOut)
{
    using Cause = PluginMonitor::SpeakFailureCause;
    // The first text leads up to "--wav FILE", the second stands before "heard through the system
    // voice", so each program can word the advice for itself.
    const ExplanationWords words{"use", "the call is"};
    struct Row {
        Cause cause;
        std::string explanation;
    };
    const Row rows[] = {
        {Cause::kNone, ""},
        {Cause::kNoSoundDevice,
         "no sound device could play the speech; use --wav FILE to have it written into a WAV "
         "file instead"},
        {Cause::kWineVoice,
         "Wine's system voice cannot speak (E_NOTIMPL); on Windows the call is heard through the "
         "system voice"},
        {Cause::kWineNoEngine,
         "Wine's system voice has no speech engine (SPERR_NOT_FOUND); register one as its "
         "default voice (see docs/trying-it.md); on Windows the call is heard through the "
         "system voice"},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(ExplainSpeakFailure(row.cause, words), row.explanation)
            << static_cast<int>(row.cause);
    }
    // rfind with position 0 can match only at the start, so a result of 0 means that the
    // explanation begins with this text. What comes after "--wav FILE" is left to the table above.
    EXPECT_EQ(
        ExplainSpeakFailure(Cause::kNoSoundDevice, {"start tolvane-announce with", "the calls are"})
            .rfind("no sound device could play the speech; start tolvane-announce with "
                   "--wav FILE",
                   0),
        0u);
}

}  // namespace
}  // namespace tolvane::host
