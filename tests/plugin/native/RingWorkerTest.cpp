// The ring worker with a scripted voice, where only this build can show it:
// many host threads at once, hosts that call back in or throw, call states
// racing the passes.  The ring behaviours both builds share are in
// tests/plugin/RingBehaviours.h (RingTableTest.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "PluginTest.h"
#include "tolvane/LogTexts.h"

namespace tolvane::testing {
namespace {

// Drives the plug-in through Connect, SetCallState, Ring and Disconnect, then checks the spoken
// texts and log lines against the thread and voice counts. Each test scripts the fake voice or the
// host callbacks, connects, sets a number and rings until enough utterances have come or a set
// time has passed. Texts and counts are compared after Ring(0), since a running worker still adds
// to them. The log constants here are matched as whole lines, so their counts can be set against
// the number of workers started.
const std::string kCreated = log_text::kRingThreadCreated;
const std::string kSpeaking = log_text::kSpeaking;
const std::string kUninitialized = log_text::kComUninitialized;
const std::string kVoiceCreated = log_text::kVoiceCreated;
const std::string kVoiceReleased = log_text::kVoiceReleased;
// Expected when there is neither a usable lookup answer nor a number short enough to be spoken
// itself.
const std::u16string kNobody = u"Incoming call,   ";

class RingWorkerTest : public PluginTest {
protected:
    static long long Count(const std::vector<std::string> &texts, const std::string &text)
    {
        return std::count(texts.begin(), texts.end(), text);
    }
};

TEST_F(RingWorkerTest, RingsFromManyHostThreadsAtOnceStartOneWorker)
{
    fake::SetSpeakDuration(30ms);
    ASSERT_EQ(Connect(), 0);
    SetCallState(1, "201");
    // Holds the threads back until all eight exist; without it the first Ring(1) could be over
    // before the last thread starts, and nothing would overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> hosts;
    for (int i = 0; i < 8; ++i) {
        hosts.emplace_back([&go] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            Ring(1);
        });
    }
    go.store(true);
    for (std::thread &thread : hosts) {
        thread.join();
    }
    // Two utterances give a surplus worker time to show up in the thread count, the log or
    // concurrentMax.
    ASSERT_TRUE(fake::WaitForUtterances(2, kPatience));
    Ring(0);
    EXPECT_EQ(fake::Threads().started, 1);
    EXPECT_EQ(Count(recording::Texts(), kCreated), 1);
    EXPECT_EQ(fake::Counts().concurrentMax, 1);
}

TEST_F(RingWorkerTest, RingOnAndOffFromSeveralHostThreadsKeepsOneWorkerAtATime)
{
    fake::SetSpeakDuration(5ms);
    ASSERT_EQ(Connect(), 0);
    SetCallState(1, "201");
    std::atomic<bool> stop{false};
    std::vector<std::thread> hosts;
    for (int t = 0; t < 4; ++t) {
        hosts.emplace_back([&stop, t] {
            for (int i = 0; !stop.load(); ++i) {
                // Two of three calls switch the ring on, shifted by thread: thread 0 switches off
                // at i = 0, 3, 6, thread 1 at i = 2, 5, so starts and stops collide.
                Ring((i + t) % 3 == 0 ? 0 : 1);
            }
        });
    }
    std::this_thread::sleep_for(800ms);
    stop.store(true);
    for (std::thread &thread : hosts) {
        thread.join();
    }
    // The last call to get through may have been a Ring(1), so the ring must be switched off here
    // before waiting for the workers to end.
    Ring(0);
    ASSERT_TRUE(fake::WaitForWorkersToEnd(kPatience));

    const fake::ThreadCounts threads = fake::Threads();
    const std::vector<std::string> texts = recording::Texts();
    // With a single worker the equalities below would prove little; more than one start shows that
    // the ring really was stopped and started again.
    EXPECT_GT(threads.started, 1);
    EXPECT_EQ(Count(texts, kCreated), threads.started);
    EXPECT_EQ(Count(texts, kUninitialized), threads.started)
        << "a worker was left running or ended without its last line";
    EXPECT_EQ(threads.joined, threads.left);
    const fake::VoiceCounts voices = fake::Counts();
    EXPECT_LE(voices.concurrentMax, 1) << "two workers spoke at once";
    EXPECT_EQ(voices.misuses, 0);
}

TEST_F(RingWorkerTest, HostCallingBackFromItsLogAndLookupDoesNotDeadlock)
{
    // A host may call other entry points from inside its callbacks, on
    // whichever thread called it; none of them may wait for a lock the caller
    // still holds.
    fake::SetSpeakDuration(20ms);
    std::atomic<int> reentered{0};
    std::atomic<bool> reconnected{false};
    recording::OnLine([&](const recording::LogLine &line) {
        PhoneSettings settings{0};
        GetPhoneSettings(&settings);
        SetRegistrationState(1);
        PhoneCapabilities *capabilities = nullptr;
        GetPhoneCapabilities(&capabilities);
        if (line.text == kSpeaking) {
            SetCallState(1, "202");
        }
        // The exchange lets just one release line reconnect. It comes second in the condition, so
        // other lines do not use up the flag.
        if (line.text == kVoiceReleased && !reconnected.exchange(true)) {
            Connect();  // the voice created from inside the release's line
        }
        ++reentered;
    });
    recording::ScriptLookup({recording::LookupMode::Answer, 0, "Alice"});
    // Changes the number while a pass is still asking about the old one, which would hang if the
    // pass held the call state's lock during the lookup.
    recording::OnLookup([](const recording::LookupCall &) { SetCallState(1, "5551234"); });
    SetGetNumberDescriptionCallback(recording::Lookup());

    // The call runs on its own thread so that the test thread stays free to notice a deadlock.
    // Disconnect's release line triggers the second Connect, hence the wait below for a second
    // kVoiceCreated.
    std::thread call([] {
        Connect();
        SetCallState(1, "201");
        Ring(1);
        fake::WaitForUtterances(3, kPatience);
        Ring(0);
        Disconnect();
    });
    if (!WaitUntil([] { return recording::WaitForLine(kVoiceCreated, 2, 0ms); }, 30s)) {
        std::fprintf(stderr,
                     "deadlock: a call back into the plug-in from a host callback never "
                     "returned\n");
        // A deadlocked thread can't be joined, and destroying it while joinable would call
        // std::terminate, so the process ends here without running destructors.
        std::_Exit(1);
    }
    // Join before clearing the hooks: the line hook refers to this test's local variables and must
    // stay usable until Disconnect has returned.
    call.join();
    recording::OnLine(nullptr);
    recording::OnLookup(nullptr);

    EXPECT_GE(fake::Utterances().size(), 3u);
    // One voice line, one thread line, three speaking lines, the worker's last line and the
    // release line already make seven.
    EXPECT_GT(reentered.load(), 6);
    EXPECT_EQ(fake::Counts().live, 1) << "the voice connected from inside the log is held";
    EXPECT_EQ(fake::Counts().misuses, 0);
}

TEST_F(RingWorkerTest, CallStatesRacingThePassesNeverTearTheNumber)
{
    // Numbers of many lengths, one of them far past any small-string buffer.
    const std::string longNumber(300, '7');
    const std::vector<std::string> numbers = {"1", "22", "333", "4444", "55555", longNumber};
    recording::ScriptLookupFor(longNumber, {recording::LookupMode::Answer, 0, "Long"});
    // A result of 1 means failure, so "ignored" must not be spoken. Five digits are too long to be
    // spoken in its place, which leaves kNobody; numbers of up to four digits are spoken as they
    // are.
    recording::ScriptLookupFor("55555", {recording::LookupMode::Answer, 1, "ignored"});
    SetGetNumberDescriptionCallback(recording::Lookup());
    const std::set<std::u16string> valid = {u"Incoming call from 1,   ",
                                            u"Incoming call from 22,   ",
                                            u"Incoming call from 333,   ",
                                            u"Incoming call from 4444,   ",
                                            kNobody,
                                            u"Incoming call from Long,   "};

    ASSERT_EQ(Connect(), 0);
    SetCallState(1, "1");
    Ring(1);
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        writers.emplace_back([&, w] {
            for (std::size_t i = w; !stop.load(); ++i) {
                // Three divides the six numbers, so a number keeps its first argument: "1" and
                // "4444" go with 1, "22" and "55555" with 2, "333" and the long one with 3.
                SetCallState(static_cast<int32_t>(i % 3 + 1), numbers[i % numbers.size()].c_str());
            }
        });
    }
    // Kept in a variable and asserted after the joins: a failing ASSERT here would return with the
    // writers still joinable, and their destructors would end the process.
    const bool spoke = fake::WaitForUtterances(6, kPatience);
    stop.store(true);
    for (std::thread &writer : writers) {
        writer.join();
    }
    Ring(0);
    ASSERT_TRUE(spoke);

    for (const fake::Utterance &utterance : fake::Utterances()) {
        EXPECT_EQ(valid.count(utterance.text), 1u)
            << "torn or unknown text: " << ::testing::PrintToString(utterance.text);
    }
    for (const recording::LookupCall &call : recording::LookupCalls()) {
        // The lookup must get one of the six numbers whole; a mix of two, or a cut one, is not in
        // the list.
        EXPECT_NE(std::find(numbers.begin(), numbers.end(), call.number), numbers.end())
            << "looked up a torn number of " << call.number.size() << " bytes";
    }
}

// A C++ host whose callbacks throw through the C interface: the exception
// ends where the plug-in called it.  A throwing lookup counts as a failed one
// for that pass; a throwing log loses only its line; every entry point
// returns as usual and the ring goes on.
struct Throwing {
    const char *name;
    bool log;
    bool lookup;
    const char *number;
    // Expected for every pass of the ring, not just the first.
    std::u16string spoken;
};

class ThrowingCallbackTest : public RingWorkerTest,
                             public ::testing::WithParamInterface<Throwing> {};

TEST_P(ThrowingCallbackTest, IsContainedAndTheCallGoesOn)
{
    const Throwing &c = GetParam();
    fake::SetSpeakDuration(5ms);
    // The answer is scripted in every case, so "Alice" is missing from the speech only where the
    // lookup throws.
    recording::ScriptLookup({recording::LookupMode::Answer, 0, "Alice"});
    if (c.log) {
        recording::OnLine([](const recording::LogLine &) { throw std::runtime_error("host log"); });
    }
    if (c.lookup) {
        recording::OnLookup(
            [](const recording::LookupCall &) { throw std::runtime_error("host lookup"); });
    }
    SetCallbacks(kCookie, recording::LogSink(), recording::ConnectCallback(),
                 recording::KeyCallback());
    SetGetNumberDescriptionCallback(recording::Lookup());
    EXPECT_EQ(Connect(), 0);
    EXPECT_EQ(SetCallState(1, c.number), 0);
    EXPECT_EQ(Ring(1), 0);
    ASSERT_TRUE(fake::WaitForUtterances(2, kPatience));
    EXPECT_EQ(Ring(0), 0);
    EXPECT_EQ(Disconnect(), 0);
    recording::OnLine(nullptr);
    recording::OnLookup(nullptr);

    const std::vector<fake::Utterance> spoken = fake::Utterances();
    for (const fake::Utterance &utterance : spoken) {
        EXPECT_EQ(utterance.text, c.spoken);
    }
    // The host saw every line before it threw.
    std::vector<std::string> expected = {"Phone DLL for TQ58 loaded\n", kVoiceCreated, kCreated};
    // The ring may get past two passes before Ring(0) takes effect, so the number of speaking
    // lines follows the utterances.
    expected.insert(expected.end(), spoken.size(), kSpeaking);
    expected.push_back(kUninitialized);
    expected.push_back(kVoiceReleased);
    EXPECT_EQ(recording::Texts(), expected);
    // One lookup for each pass: a throw neither repeats the question nor stops later passes from
    // asking, and short numbers are asked about too.
    EXPECT_EQ(recording::LookupCalls().size(), spoken.size());
    EXPECT_EQ(fake::Counts().live, 0);
    EXPECT_EQ(fake::Threads().left, 1);
}

// The two numbers separate the fallbacks after a failed lookup: "5551234" is too long to speak and
// gives kNobody, while "201" is spoken itself.
INSTANTIATE_TEST_SUITE_P(
    Callbacks, ThrowingCallbackTest,
    ::testing::Values(Throwing{"Log", true, false, "5551234", u"Incoming call from Alice,   "},
                      Throwing{"LookupForALongNumber", false, true, "5551234", kNobody},
                      Throwing{"LookupForAShortNumber", false, true, "201",
                               u"Incoming call from 201,   "},
                      Throwing{"LogAndLookup", true, true, "201", u"Incoming call from 201,   "}),
    [](const ::testing::TestParamInfo<Throwing> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane::testing
