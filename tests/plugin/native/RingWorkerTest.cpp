// The ring worker with a scripted voice: what is logged and spoken, when, on
// which thread, and how every failure path ends.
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

namespace tolvane::testing {
namespace {

const std::string kCreated = "Ring thread created.\n";
const std::string kSpeaking = "TTS SAPI Speaking...\n";
const std::string kUninitialized = "Tolvane: COM uninitialized.";
const std::string kVoiceCreated = "Tolvane: Voice created.\n";
const std::string kVoiceReleased = "Tolvane: Voice released.";
const std::u16string kNobody = u"Incoming call,   ";

// The pause after each utterance is 100 ms; sleeps never end early, so the
// lower bound is firm, the upper one is for a loaded machine.
constexpr long long kPauseMin = 99;
constexpr long long kPauseMax = 1000;
// The call-state wait lasts one second from the worker's start, which comes
// after the creation line; ended by then with a margin for a loaded machine.
constexpr long long kCallStateWaitMax = 1300;
// Ring(0) returns this soon after the utterance in progress and its pause.
constexpr long long kStopMargin = 100;

class RingWorkerTest : public PluginTest {
protected:
    static long long Count(const std::vector<std::string> &texts, const std::string &text)
    {
        return std::count(texts.begin(), texts.end(), text);
    }

    // Time of the first recorded line with `text`.
    static Clock::time_point FirstLineAt(const std::string &text)
    {
        for (const host::LogLine &line : host::Lines()) {
            if (line.text == text) {
                return line.at;
            }
        }
        ADD_FAILURE() << "no line " << host::Visible(text);
        return Clock::now();
    }
};

TEST_F(RingWorkerTest, RingZeroWithNothingRingingIsImmediateAndSilent)
{
    const auto before = Clock::now();
    EXPECT_EQ(Ring(0), 0);
    EXPECT_LT(Ms(Clock::now() - before), kSoon.count()) << "Ring(0) with nothing ringing waited";
    EXPECT_TRUE(host::Lines().empty());
    EXPECT_EQ(fake::Threads().started, 0);
}

TEST_F(RingWorkerTest, WholeCallLogsItsLinesInOrder)
{
    ASSERT_EQ(Connect(), 0);
    EXPECT_EQ(SetCallState(1, "201"), 0);
    EXPECT_EQ(Ring(1), 0);
    ASSERT_TRUE(fake::WaitForUtterances(2, kPatience));
    EXPECT_EQ(Ring(0), 0);
    EXPECT_EQ(Disconnect(), 0);

    const std::vector<host::LogLine> lines = host::Lines();
    const std::size_t spoken = fake::Utterances().size();
    std::vector<std::string> expected = {kVoiceCreated, kCreated};
    expected.insert(expected.end(), spoken, kSpeaking);
    expected.push_back(kUninitialized);
    expected.push_back(kVoiceReleased);
    EXPECT_EQ(host::Texts(), expected);

    // Host-thread lines come from the host's thread, the passes from the worker.
    ASSERT_EQ(lines.size(), expected.size());
    const std::thread::id worker = fake::Utterances()[0].thread;
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_EQ(lines[0].thread, std::this_thread::get_id());
    EXPECT_EQ(lines[1].thread, std::this_thread::get_id());
    for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
        EXPECT_EQ(lines[i].thread, worker) << "line " << i << " " << host::Visible(lines[i].text);
    }
    EXPECT_EQ(lines.back().thread, std::this_thread::get_id());
    const fake::ThreadCounts threads = fake::Threads();
    EXPECT_EQ(threads.joined, 1);
    EXPECT_EQ(threads.left, 1);
}

TEST_F(RingWorkerTest, RepeatsTheTextWithAPauseOnOneThread)
{
    fake::SetSpeakDuration(50ms);
    ASSERT_EQ(Connect(), 0);
    SetCallState(1, "201");
    Ring(1);
    ASSERT_TRUE(fake::WaitForUtterances(4, kPatience));
    Ring(0);

    const std::vector<fake::Utterance> spoken = fake::Utterances();
    ASSERT_GE(spoken.size(), 4u);
    for (std::size_t i = 0; i < spoken.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(spoken[i].text, u"Incoming call from 201,   ");
        EXPECT_EQ(spoken[i].thread, spoken[0].thread);
        if (i > 0) {
            const long long pause = Ms(spoken[i].begun - spoken[i - 1].ended);
            EXPECT_GE(pause, kPauseMin) << "pause between utterances " << i - 1 << " and " << i;
            EXPECT_LE(pause, kPauseMax) << "pause between utterances " << i - 1 << " and " << i;
        }
    }
    EXPECT_EQ(fake::Counts().concurrentMax, 1);
    EXPECT_EQ(Count(host::Texts(), kSpeaking), static_cast<long long>(spoken.size()))
        << "one speaking line per utterance";
}

TEST_F(RingWorkerTest, SecondRingStartsNoSecondWorker)
{
    fake::SetSpeakDuration(30ms);
    ASSERT_EQ(Connect(), 0);
    SetCallState(1, "201");
    Ring(1);
    ASSERT_TRUE(WaitForUtterancesBegun(1));
    host::ClearLines();
    EXPECT_EQ(Ring(1), 0);
    EXPECT_EQ(Ring(5), 0);
    ASSERT_TRUE(fake::WaitForUtterances(3, kPatience));
    Ring(0);

    EXPECT_EQ(Count(host::Texts(), kCreated), 0) << "a second Ring logged a thread creation";
    EXPECT_EQ(fake::Threads().started, 1);
    EXPECT_EQ(fake::Counts().concurrentMax, 1);
}

TEST_F(RingWorkerTest, RingsFromManyHostThreadsAtOnceStartOneWorker)
{
    fake::SetSpeakDuration(30ms);
    ASSERT_EQ(Connect(), 0);
    SetCallState(1, "201");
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
    ASSERT_TRUE(fake::WaitForUtterances(2, kPatience));
    Ring(0);
    EXPECT_EQ(fake::Threads().started, 1);
    EXPECT_EQ(Count(host::Texts(), kCreated), 1);
    EXPECT_EQ(fake::Counts().concurrentMax, 1);
}

TEST_F(RingWorkerTest, RingBeforeAnyCallStateWaitsOneSecondThenSpeaksForAnEmptyNumber)
{
    ASSERT_EQ(Connect(), 0);
    Ring(1);
    ASSERT_TRUE(WaitForUtterancesBegun(1));
    Ring(0);

    const fake::Utterance first = fake::Utterances()[0];
    EXPECT_EQ(first.text, kNobody);
    // The worker's wait begins after the creation line.
    const long long waited = Ms(first.begun - FirstLineAt(kCreated));
    EXPECT_GE(waited, 990) << "spoke before the one-second call-state wait was over";
    EXPECT_LE(waited, kCallStateWaitMax) << "the call-state wait lasted far over a second";
}

TEST_F(RingWorkerTest, LateCallStateIsSpokenSoonAfterItArrives)
{
    ASSERT_EQ(Connect(), 0);
    const auto rung = Clock::now();
    Ring(1);
    std::this_thread::sleep_for(300ms);
    const auto set = Clock::now();
    SetCallState(1, "201");
    ASSERT_TRUE(WaitForUtterancesBegun(1));
    Ring(0);

    const fake::Utterance first = fake::Utterances()[0];
    EXPECT_EQ(first.text, u"Incoming call from 201,   ");
    EXPECT_LT(Ms(first.begun - set), kSoon.count())
        << "the call state arrived 300 ms after Ring; the worker waited on to "
        << Ms(first.begun - rung) << " ms";
    EXPECT_LT(Ms(first.begun - rung), 1000) << "the worker sat out the whole call-state wait";
}

TEST_F(RingWorkerTest, LaterRingWithStateStillSetSpeaksAtOnce)
{
    ASSERT_EQ(Connect(), 0);
    SetCallState(2, "201");
    Ring(1);
    ASSERT_TRUE(fake::WaitForUtterances(1, kPatience));
    Ring(0);

    // The plug-in never resets the call state: the next ring has no wait.
    const std::size_t before = fake::Utterances().size();
    const auto rung = Clock::now();
    Ring(1);
    ASSERT_TRUE(WaitForUtterancesBegun(before + 1));
    Ring(0);
    EXPECT_LT(Ms(fake::Utterances()[before].begun - rung), kSoon.count());
    EXPECT_EQ(fake::Threads().started, 2);
}

TEST_F(RingWorkerTest, RingZeroDuringTheCallStateWaitSpeaksNothing)
{
    ASSERT_EQ(Connect(), 0);
    Ring(1);
    Ring(0);
    // Ring(0) returns only once the worker has ended its last steps.
    const std::vector<std::string> texts = host::Texts();
    EXPECT_EQ(texts, (std::vector<std::string>{kVoiceCreated, kCreated, kUninitialized}));
    EXPECT_TRUE(fake::Utterances().empty());
}

TEST_F(RingWorkerTest, RingZeroMidUtteranceReturnsAfterTheUtteranceAndItsPause)
{
    // Several stops, each given as an utterance begins, with utterances of
    // different lengths: a stop that notices the end late by a fixed step
    // misses the bound on most of them, wherever its steps fall.
    ASSERT_EQ(Connect(), 0);
    SetCallState(1, "201");
    for (const milliseconds speaking : {130ms, 200ms, 270ms, 340ms, 410ms, 480ms}) {
        SCOPED_TRACE(std::to_string(speaking.count()) + " ms utterance");
        fake::SetSpeakDuration(speaking);
        host::ClearLines();
        const std::size_t before = fake::Utterances().size();
        Ring(1);
        ASSERT_TRUE(WaitForUtterancesBegun(before + 1));
        Ring(0);
        const auto returned = Clock::now();

        const std::vector<fake::Utterance> spoken = fake::Utterances();
        ASSERT_EQ(spoken.size(), before + 1) << "a pass began after Ring(0)";
        ASSERT_NE(spoken.back().ended, Clock::time_point{}) << "Ring(0) returned mid-utterance";
        const long long after = Ms(returned - spoken.back().ended);
        EXPECT_GE(after, kPauseMin) << "returned before the pause was over";
        EXPECT_LE(after, kPauseMin + kStopMargin) << "returned long after the pause was over";
        const std::vector<std::string> texts = host::Texts();
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back(), kUninitialized) << "Ring(0) returned before the worker's last line";
    }

    // Nothing more arrives once Ring(0) has returned.
    const std::vector<std::string> texts = host::Texts();
    ASSERT_TRUE(fake::WaitForWorkersToEnd(kPatience));
    EXPECT_EQ(host::Texts(), texts);
}

TEST_F(RingWorkerTest, NewNumberIsHeardFromTheNextPass)
{
    fake::SetSpeakDuration(200ms);
    ASSERT_EQ(Connect(), 0);
    SetCallState(1, "201");
    Ring(1);
    ASSERT_TRUE(WaitForUtterancesBegun(1));
    SetCallState(1, "202");
    ASSERT_TRUE(fake::WaitForUtterances(3, kPatience));
    Ring(0);

    const std::vector<fake::Utterance> spoken = fake::Utterances();
    EXPECT_EQ(spoken[0].text, u"Incoming call from 201,   ");
    for (std::size_t i = 1; i < spoken.size(); ++i) {
        EXPECT_EQ(spoken[i].text, u"Incoming call from 202,   ") << "utterance " << i;
    }
}

TEST_F(RingWorkerTest, ChangedLookupAnswerIsHeardFromTheNextPass)
{
    fake::SetSpeakDuration(200ms);
    host::ScriptLookup({host::LookupMode::Answer, 0, "Alice"});
    SetGetNumberDescriptionCallback(host::Lookup());
    ASSERT_EQ(Connect(), 0);
    SetCallState(1, "5551234");
    Ring(1);
    ASSERT_TRUE(WaitForUtterancesBegun(1));
    host::ScriptLookup({host::LookupMode::Answer, 0, "Bob"});
    ASSERT_TRUE(fake::WaitForUtterances(3, kPatience));
    Ring(0);

    const std::vector<fake::Utterance> spoken = fake::Utterances();
    EXPECT_EQ(spoken[0].text, u"Incoming call from Alice,   ");
    for (std::size_t i = 1; i < spoken.size(); ++i) {
        EXPECT_EQ(spoken[i].text, u"Incoming call from Bob,   ") << "utterance " << i;
    }
    EXPECT_EQ(host::LookupCalls().size(), spoken.size());
}

// A failing utterance: the formatted line, the voice given up, the worker's
// last line, and the Spent state until a new Connect.
class SpeakFailureTest : public RingWorkerTest,
                         public ::testing::WithParamInterface<std::pair<int32_t, const char *>> {};

TEST_P(SpeakFailureTest, ReportsReleasesAndLeavesTheRingSpent)
{
    const int32_t rc = GetParam().first;
    const std::string reported = GetParam().second;
    fake::ScriptSpeakResults({0, rc});
    ASSERT_EQ(Connect(), 0);
    SetCallState(1, "201");
    Ring(1);
    ASSERT_TRUE(host::WaitForLine(kUninitialized, 1, kPatience));
    ASSERT_TRUE(fake::WaitForWorkersToEnd(kPatience));

    EXPECT_EQ(host::Texts(), (std::vector<std::string>{kVoiceCreated, kCreated, kSpeaking,
                                                       kSpeaking, reported, kUninitialized}));
    EXPECT_EQ(fake::Utterances().size(), 2u);
    fake::VoiceCounts voices = fake::Counts();
    EXPECT_EQ(voices.released, 1) << "the failing voice was not released";
    EXPECT_EQ(voices.live, 0);
    EXPECT_EQ(fake::Threads().left, 1);

    // Spent: Ring(1) does nothing, Ring(0) returns at once, Disconnect is quiet.
    host::ClearLines();
    EXPECT_EQ(Ring(1), 0);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(fake::Threads().started, 1) << "a spent ring started another worker";
    const auto before = Clock::now();
    EXPECT_EQ(Ring(0), 0);
    EXPECT_LT(Ms(Clock::now() - before), kSoon.count()) << "Ring(0) on a spent ring waited";
    EXPECT_EQ(Disconnect(), 0);
    EXPECT_TRUE(host::Lines().empty()) << "first line: " << host::Visible(host::Texts()[0]);
    EXPECT_EQ(fake::Counts().misuses, 0);

    // Only a new Connect brings speech back.
    ASSERT_EQ(Connect(), 0);
    Ring(1);
    ASSERT_TRUE(fake::WaitForUtterances(3, kPatience));
    Ring(0);
    EXPECT_EQ(fake::Counts().created, 2);
    EXPECT_EQ(host::Texts()[0], kVoiceCreated);
    EXPECT_EQ(fake::Counts().misuses, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Results, SpeakFailureTest,
    ::testing::Values(
        std::make_pair(1, "Couldn't speak with voice, rc = 1 = 0x00000001.\n\n"),
        std::make_pair(-1, "Couldn't speak with voice, rc = -1 = 0xFFFFFFFF.\n\n"),
        std::make_pair(-2147467259,
                       "Couldn't speak with voice, rc = -2147467259 = 0x80004005.\n\n"),
        std::make_pair(INT32_MIN, "Couldn't speak with voice, rc = -2147483648 = 0x80000000.\n\n")),
    [](const ::testing::TestParamInfo<std::pair<int32_t, const char *>> &info) {
        const int32_t rc = info.param.first;
        return (rc < 0 ? "Minus" : "Plus") + std::to_string(rc < 0 ? -(int64_t)rc : rc);
    });

// Without a voice the worker speaks nothing and ends after the call-state
// wait: about a second while the state is 0, at once otherwise.
class RingWithoutVoiceTest : public RingWorkerTest,
                             public ::testing::WithParamInterface<int32_t> {};

TEST_P(RingWithoutVoiceTest, LogsCreationThenUninitializesAndSpeaksNothing)
{
    const int32_t state = GetParam();
    SetCallState(state, "201");
    const auto rung = Clock::now();
    Ring(1);
    ASSERT_TRUE(host::WaitForLine(kUninitialized, 1, kPatience));
    EXPECT_EQ(host::Texts(), (std::vector<std::string>{kCreated, kUninitialized}));
    EXPECT_TRUE(fake::Utterances().empty());

    const long long ended = Ms(FirstLineAt(kUninitialized) - rung);
    if (state == 0) {
        EXPECT_GE(ended, 990) << "ended before the call-state wait was over";
        EXPECT_LE(Ms(FirstLineAt(kUninitialized) - FirstLineAt(kCreated)), kCallStateWaitMax)
            << "the call-state wait lasted far over a second";
    } else {
        EXPECT_LT(ended, kSoon.count()) << "waited although the call state was set";
    }

    // Spent until Ring(0).
    ASSERT_TRUE(fake::WaitForWorkersToEnd(kPatience));
    Ring(1);
    EXPECT_EQ(fake::Threads().started, 1);
    const auto before = Clock::now();
    Ring(0);
    EXPECT_LT(Ms(Clock::now() - before), kSoon.count());
}

INSTANTIATE_TEST_SUITE_P(CallStates, RingWithoutVoiceTest, ::testing::Values(0, 1));

TEST_F(RingWorkerTest, RingAfterAFailedConnectSpeaksNothing)
{
    fake::SetCreateResult(1);
    ASSERT_EQ(Connect(), 1);
    SetCallState(1, "201");
    Ring(1);
    ASSERT_TRUE(host::WaitForLine(kUninitialized, 1, kPatience));
    Ring(0);
    EXPECT_EQ(host::Texts(), (std::vector<std::string>{"Tolvane: Couldn't create voice.\n",
                                                       kCreated, kUninitialized}));
    EXPECT_TRUE(fake::Utterances().empty());
}

TEST_F(RingWorkerTest, FailedThreadCreationLogsAndTheNextRingTriesAgain)
{
    ASSERT_EQ(Connect(), 0);
    SetCallState(1, "201");
    fake::FailThreadStarts(1);
    host::ClearLines();
    EXPECT_EQ(Ring(1), 0);
    EXPECT_EQ(host::Texts(), (std::vector<std::string>{"Failed to create ring thread."}));

    // Back to Idle: Ring(0) is immediate, a new Ring(1) starts a worker.
    const auto before = Clock::now();
    Ring(0);
    EXPECT_LT(Ms(Clock::now() - before), kSoon.count());
    Ring(1);
    ASSERT_TRUE(fake::WaitForUtterances(1, kPatience));
    Ring(0);
    const std::vector<std::string> texts = host::Texts();
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(texts[1], kCreated);
    EXPECT_EQ(texts[2], kSpeaking);
    EXPECT_EQ(fake::Threads().started, 1);
}

TEST_F(RingWorkerTest, FailedThreadCreationWithoutARetryLeavesIdle)
{
    fake::FailThreadStarts(2);
    Ring(1);
    Ring(1);
    EXPECT_EQ(host::Texts(), (std::vector<std::string>{"Failed to create ring thread.",
                                                       "Failed to create ring thread."}))
        << "each Ring(1) after a failed creation tries again";
}

TEST_F(RingWorkerTest, ApartmentThatCannotBeJoinedEndsTheRingSpent)
{
    fake::SetJoinResult(static_cast<int32_t>(0x80010106u));
    ASSERT_EQ(Connect(), 0);
    SetCallState(1, "201");
    host::ClearLines();
    Ring(1);
    ASSERT_TRUE(host::WaitForLine("Tolvane: Couldn't initialize COM.\n", 1, kPatience));
    ASSERT_TRUE(fake::WaitForWorkersToEnd(kPatience));
    EXPECT_EQ(host::Texts(),
              (std::vector<std::string>{kCreated, "Tolvane: Couldn't initialize COM.\n"}));
    EXPECT_TRUE(fake::Utterances().empty());
    EXPECT_EQ(fake::Threads().left, 0) << "left an apartment it never joined";

    fake::SetJoinResult(0);
    Ring(1);
    EXPECT_EQ(fake::Threads().started, 1) << "a spent ring started another worker";
    const auto before = Clock::now();
    Ring(0);
    EXPECT_LT(Ms(Clock::now() - before), kSoon.count());

    // The voice survived; a new ring speaks.
    Ring(1);
    ASSERT_TRUE(fake::WaitForUtterances(1, kPatience));
    Ring(0);
    EXPECT_EQ(fake::Counts().created, 1);
}

TEST_F(RingWorkerTest, ConnectTwiceKeepsOneVoice)
{
    EXPECT_EQ(Connect(), 0);
    EXPECT_EQ(Connect(), 0);
    EXPECT_EQ(fake::Counts().created, 1) << "a second voice was created";
    EXPECT_EQ(fake::Counts().live, 1);
    EXPECT_EQ(Count(host::Texts(), kVoiceCreated), 1);
    EXPECT_EQ(Disconnect(), 0);
    EXPECT_EQ(fake::Counts().live, 0) << "a voice leaked";
}

TEST_F(RingWorkerTest, FailedConnectTriesAgainAndLogsAgain)
{
    fake::SetCreateResult(static_cast<int32_t>(0x80040154u));
    EXPECT_EQ(Connect(), 1);
    EXPECT_EQ(Connect(), 1);
    fake::SetCreateResult(0);
    EXPECT_EQ(Connect(), 0);
    EXPECT_EQ(host::Texts(),
              (std::vector<std::string>{"Tolvane: Couldn't create voice.\n",
                                        "Tolvane: Couldn't create voice.\n", kVoiceCreated}));
    EXPECT_EQ(fake::Counts().live, 1);
}

TEST_F(RingWorkerTest, DisconnectTwiceReleasesOnce)
{
    EXPECT_EQ(Disconnect(), 0) << "without a voice";
    EXPECT_TRUE(host::Lines().empty());
    ASSERT_EQ(Connect(), 0);
    host::ClearLines();
    EXPECT_EQ(Disconnect(), 0);
    EXPECT_EQ(Disconnect(), 0);
    EXPECT_EQ(host::Texts(), (std::vector<std::string>{kVoiceReleased}));
    const fake::VoiceCounts voices = fake::Counts();
    EXPECT_EQ(voices.released, 1);
    EXPECT_EQ(voices.misuses, 0);
}

TEST_F(RingWorkerTest, DisconnectWhileRingingStopsTheRingingFirst)
{
    fake::SetSpeakDuration(300ms);
    ASSERT_EQ(Connect(), 0);
    SetCallState(1, "201");
    Ring(1);
    ASSERT_TRUE(WaitForUtterancesBegun(1));
    EXPECT_EQ(Disconnect(), 0);

    const std::vector<std::string> texts = host::Texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], kUninitialized) << "the worker had not ended";
    EXPECT_EQ(texts.back(), kVoiceReleased);
    const fake::VoiceCounts voices = fake::Counts();
    EXPECT_EQ(voices.misuses, 0) << "a released voice was spoken with";
    EXPECT_EQ(voices.live, 0);
    EXPECT_EQ(voices.concurrentMax, 1);
    for (const fake::Utterance &utterance : fake::Utterances()) {
        EXPECT_NE(utterance.ended, Clock::time_point{}) << "an utterance was cut off";
    }

    // Idle again: a new ring starts a worker, which finds no voice.
    host::ClearLines();
    Ring(1);
    ASSERT_TRUE(host::WaitForLine(kUninitialized, 1, kPatience));
    EXPECT_EQ(host::Texts(), (std::vector<std::string>{kCreated, kUninitialized}));
}

TEST_F(RingWorkerTest, NullCallStateTextRecordsAnEmptyNumber)
{
    host::ScriptLookup({host::LookupMode::Answer, 0, "Alice"});
    SetGetNumberDescriptionCallback(host::Lookup());
    ASSERT_EQ(Connect(), 0);
    SetCallState(1, "201");
    EXPECT_EQ(SetCallState(1, nullptr), 0);
    Ring(1);
    ASSERT_TRUE(fake::WaitForUtterances(1, kPatience));
    Ring(0);
    EXPECT_EQ(fake::Utterances()[0].text, kNobody);
    EXPECT_TRUE(host::LookupCalls().empty()) << "an empty number was looked up";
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
                Ring((i + t) % 3 == 0 ? 0 : 1);
            }
        });
    }
    std::this_thread::sleep_for(800ms);
    stop.store(true);
    for (std::thread &thread : hosts) {
        thread.join();
    }
    Ring(0);
    ASSERT_TRUE(fake::WaitForWorkersToEnd(kPatience));

    const fake::ThreadCounts threads = fake::Threads();
    const std::vector<std::string> texts = host::Texts();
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
    host::OnLine([&](const host::LogLine &line) {
        PhoneSettings settings{0};
        GetPhoneSettings(&settings);
        SetRegistrationState(1);
        PhoneCapabilities *capabilities = nullptr;
        GetPhoneCapabilities(&capabilities);
        if (line.text == kSpeaking) {
            SetCallState(1, "202");
        }
        if (line.text == kVoiceReleased && !reconnected.exchange(true)) {
            Connect();  // the voice created from inside the release's line
        }
        ++reentered;
    });
    host::ScriptLookup({host::LookupMode::Answer, 0, "Alice"});
    host::OnLookup([](const host::LookupCall &) { SetCallState(1, "5551234"); });
    SetGetNumberDescriptionCallback(host::Lookup());

    std::thread call([] {
        Connect();
        SetCallState(1, "201");
        Ring(1);
        fake::WaitForUtterances(3, kPatience);
        Ring(0);
        Disconnect();
    });
    if (!WaitUntil([] { return host::WaitForLine(kVoiceCreated, 2, 0ms); }, 30s)) {
        std::fprintf(stderr,
                     "deadlock: a call back into the plug-in from a host callback never "
                     "returned\n");
        std::_Exit(1);
    }
    call.join();
    host::OnLine(nullptr);
    host::OnLookup(nullptr);

    EXPECT_GE(fake::Utterances().size(), 3u);
    EXPECT_GT(reentered.load(), 6);
    EXPECT_EQ(fake::Counts().live, 1) << "the voice connected from inside the log is held";
    EXPECT_EQ(fake::Counts().misuses, 0);
}

TEST_F(RingWorkerTest, CallStatesRacingThePassesNeverTearTheNumber)
{
    // Numbers of many lengths, one of them far past any small-string buffer.
    const std::string longNumber(300, '7');
    const std::vector<std::string> numbers = {"1", "22", "333", "4444", "55555", longNumber};
    host::ScriptLookupFor(longNumber, {host::LookupMode::Answer, 0, "Long"});
    host::ScriptLookupFor("55555", {host::LookupMode::Answer, 1, "ignored"});
    SetGetNumberDescriptionCallback(host::Lookup());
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
                SetCallState(static_cast<int32_t>(i % 3 + 1), numbers[i % numbers.size()].c_str());
            }
        });
    }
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
    for (const host::LookupCall &call : host::LookupCalls()) {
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
    std::u16string spoken;
};

class ThrowingCallbackTest : public RingWorkerTest,
                             public ::testing::WithParamInterface<Throwing> {};

TEST_P(ThrowingCallbackTest, IsContainedAndTheCallGoesOn)
{
    const Throwing &c = GetParam();
    fake::SetSpeakDuration(5ms);
    host::ScriptLookup({host::LookupMode::Answer, 0, "Alice"});
    if (c.log) {
        host::OnLine([](const host::LogLine &) { throw std::runtime_error("host log"); });
    }
    if (c.lookup) {
        host::OnLookup([](const host::LookupCall &) { throw std::runtime_error("host lookup"); });
    }
    SetCallbacks(kCookie, host::LogSink(), host::ConnectCallback(), host::KeyCallback());
    SetGetNumberDescriptionCallback(host::Lookup());
    EXPECT_EQ(Connect(), 0);
    EXPECT_EQ(SetCallState(1, c.number), 0);
    EXPECT_EQ(Ring(1), 0);
    ASSERT_TRUE(fake::WaitForUtterances(2, kPatience));
    EXPECT_EQ(Ring(0), 0);
    EXPECT_EQ(Disconnect(), 0);
    host::OnLine(nullptr);
    host::OnLookup(nullptr);

    const std::vector<fake::Utterance> spoken = fake::Utterances();
    for (const fake::Utterance &utterance : spoken) {
        EXPECT_EQ(utterance.text, c.spoken);
    }
    // The host saw every line before it threw.
    std::vector<std::string> expected = {"Phone DLL for TQ58 loaded\n", kVoiceCreated, kCreated};
    expected.insert(expected.end(), spoken.size(), kSpeaking);
    expected.push_back(kUninitialized);
    expected.push_back(kVoiceReleased);
    EXPECT_EQ(host::Texts(), expected);
    EXPECT_EQ(host::LookupCalls().size(), spoken.size());
    EXPECT_EQ(fake::Counts().live, 0);
    EXPECT_EQ(fake::Threads().left, 1);
}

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
