// The ring behaviours of tests/plugin/RingBehaviours.h on the plug-in's core
// linked with the scripted voice, threads and apartment.
#include <functional>
#include <thread>

#include "PluginTest.h"
#include "RingBehaviours.h"

namespace tolvane::testing {
namespace {

using recording::ThreadNumber;

// Lets the shared behaviours drive the linked core. It holds no state of its own: calls go to the
// plug-in's global functions, while faults, speech and records come from the fakes and the
// recording host, which the fixture resets around each test.
class CoreRingHost : public ring::RingHost {
public:
    // The leading :: selects the plug-in's function; without it this method would call itself
    // without end.
    int32_t Connect() override { return ::Connect(); }
    int32_t Disconnect() override { return ::Disconnect(); }
    int32_t Ring(int32_t state) override { return ::Ring(state); }
    int32_t SetCallState(int32_t state, const char *number) override
    {
        return ::SetCallState(state, number);
    }

    void UseLookup(bool use) override
    {
        SetGetNumberDescriptionCallback(use ? recording::Lookup() : nullptr);
    }
    void ScriptLookup(int32_t result, const std::string &answer) override
    {
        // Sets the general script, so an answer scripted for a single number would still win over
        // it.
        recording::ScriptLookup({recording::LookupMode::Answer, result, answer});
    }
    std::vector<std::string> LookedUp() override
    {
        std::vector<std::string> numbers;
        for (const recording::LookupCall &call : recording::LookupCalls()) {
            numbers.push_back(call.number);
        }
        return numbers;
    }

    void SetSpeakTime(milliseconds time) override { fake::SetSpeakDuration(time); }
    void ScriptSpeakResults(const std::vector<int32_t> &results) override
    {
        fake::ScriptSpeakResults(results);
    }
    void SetCreateResult(int32_t result) override { fake::SetCreateResult(result); }
    std::vector<ring::Spoken> Utterances() override
    {
        std::vector<ring::Spoken> spoken;
        for (const fake::Utterance &u : fake::Utterances()) {
            // Thread ids go through ThreadNumber here, in Lines() and in ThisThread(), so a
            // behaviour can compare who spoke with who logged.
            spoken.push_back({u.text, ThreadNumber(u.thread), u.begun, u.ended});
        }
        return spoken;
    }

    // The fake takes a number, not a switch: 1 << 30 is over a billion, more starts than a test
    // will make.
    void FailThreadStarts(bool fail) override { fake::FailThreadStarts(fail ? 1 << 30 : 0); }
    void FailApartment(bool fail) override
    {
        // The code doesn't fit a positive int32_t; the cast makes it negative, which is how COM
        // marks a failure.
        fake::SetJoinResult(fail ? static_cast<int32_t>(0x80010106u) : 0);  // RPC_E_CHANGED_MODE
    }
    ring::Figures Counted() override
    {
        // Two separate snapshots, so the thread and voice figures may disagree while a worker is
        // still running.
        const fake::ThreadCounts threads = fake::Threads();
        const fake::VoiceCounts voices = fake::Counts();
        ring::Figures figures;
        figures.workersStarted = threads.started;
        figures.apartmentsJoined = threads.joined;
        figures.apartmentsLeft = threads.left;
        figures.voicesCreated = voices.created;
        figures.voicesLive = voices.live;
        figures.misuses = voices.misuses;
        figures.concurrentMax = voices.concurrentMax;
        return figures;
    }

    std::vector<ring::Line> Lines() override
    {
        std::vector<ring::Line> lines;
        for (const recording::LogLine &line : recording::Lines()) {
            lines.push_back({line.text, ThreadNumber(line.thread), line.cookie, line.at});
        }
        return lines;
    }
    void ClearLines() override { recording::ClearLines(); }
    std::uint64_t ThisThread() override { return ThreadNumber(std::this_thread::get_id()); }
    // Repeats the fixture's kCookie, which is protected and out of reach here; the static_assert
    // in the test below stops the build if the two drift apart.
    std::uint32_t Cookie() override { return 0x7E57C0DEu; }

    bool WaitForWorkersToEnd(milliseconds timeout) override
    {
        return fake::WaitForWorkersToEnd(timeout);
    }
    // Sleeps never end early here.
    milliseconds SleepSlack() override { return 1ms; }
    // Ten milliseconds under the one-second call-state wait, so a wait measured slightly short
    // still counts as full.
    milliseconds CallStateWaitMin() override { return 990ms; }
};

// Uses WithParamInterface because PluginTest already derives from ::testing::Test; TestWithParam
// would bring in a second Test base.
class CoreRing : public PluginTest, public ::testing::WithParamInterface<ring::Behaviour> {};

TEST_P(CoreRing, Behaves)
{
    static_assert(PluginTest::kCookie == 0x7E57C0DEu, "the host's cookie");
    CoreRingHost host;
    GetParam().run(host);
}

INSTANTIATE_TEST_SUITE_P(Table, CoreRing, ::testing::ValuesIn(ring::kBehaviours), ring::Name);

}  // namespace
}  // namespace tolvane::testing
