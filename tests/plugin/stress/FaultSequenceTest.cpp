// Platform and host faults followed by recovery: each fault gives its log
// line, nothing logged or spoken is lost, and the next call works again.
#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "StressFixture.h"

namespace tolvane::stress {
namespace {

constexpr int32_t kEFail = static_cast<int32_t>(0x80004005u);
constexpr int32_t kChangedMode = static_cast<int32_t>(0x80010106u);

// A call to an entry point that should not wait for the worker.
constexpr milliseconds kPrompt{500};

class FaultSequenceTest : public StressTest {
protected:
    void SetUp() override
    {
        StressTest::SetUp();
        RecordOrder(true);
    }

    static std::vector<std::string> Lines() { return Snapshot().order; }

    // One ordinary call: rings until `passes` utterances have begun, stops,
    // and checks that they were spoken and logged.
    static void RingAndHear(std::size_t passes, const char *number = "201")
    {
        const std::size_t before = fake::Utterances().size();
        const int started = fake::Threads().started;
        SetCallState(1, number);
        ASSERT_EQ(Ring(1), 0);
        ASSERT_TRUE(WaitForUtterancesBegun(before + passes)) << "the ring did not speak";
        ASSERT_EQ(Ring(0), 0);
        EXPECT_EQ(fake::Threads().started, started + 1);
        const std::vector<fake::Utterance> spoken = fake::Utterances();
        for (std::size_t i = before; i < spoken.size(); ++i) {
            EXPECT_EQ(spoken[i].text, u"Incoming call from " +
                                          std::u16string(number, number + std::strlen(number)) +
                                          u",   ");
        }
    }

    // Ring(0) on a ring that has already ended returns at once.
    static void StopSpentRing()
    {
        const auto before = Clock::now();
        EXPECT_EQ(Ring(0), 0);
        EXPECT_LT(Ms(Clock::now() - before), kPrompt.count()) << "Ring(0) on a spent ring waited";
    }

    static std::size_t CountOf(const std::vector<std::string> &lines, const std::string &text)
    {
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
    }
};

// --- Speak failing on the n-th utterance -------------------------------------------
struct SpeakFault {
    std::size_t failingUtterance;  // from 1
    int32_t rc;
};

void PrintTo(const SpeakFault &fault, std::ostream *out)
{
    *out << "utterance " << fault.failingUtterance << ", rc " << fault.rc;
}

class SpeakFaultTest : public FaultSequenceTest,
                       public ::testing::WithParamInterface<SpeakFault> {};

TEST_P(SpeakFaultTest, FailureIsReportedOnceAndAReconnectBringsSpeechBack)
{
    const SpeakFault fault = GetParam();
    std::vector<int32_t> results(fault.failingUtterance - 1, 0);
    results.push_back(fault.rc);
    fake::ScriptSpeakResults(results);
    ASSERT_EQ(Connect(), 0);
    SetCallState(1, "201");
    ASSERT_EQ(Ring(1), 0);
    ASSERT_TRUE(fake::WaitForWorkersToEnd(kPatience)) << "the failing worker never ended";

    std::vector<std::string> expected = {kVoiceCreated, kRingThreadCreated};
    expected.insert(expected.end(), fault.failingUtterance, kSpeaking);
    expected.push_back(SpeakFailureLine(fault.rc));
    expected.push_back(kUninitialized);
    EXPECT_EQ(Lines(), expected);
    EXPECT_EQ(fake::Utterances().size(), fault.failingUtterance);
    EXPECT_EQ(fake::Counts().released, 1);
    EXPECT_EQ(fake::Counts().live, 0);

    // Spent: another Ring starts nothing; Ring(0) returns at once.
    ASSERT_EQ(Ring(1), 0);
    EXPECT_EQ(fake::Threads().started, 1);
    StopSpentRing();
    // Disconnect has nothing left to release.
    EXPECT_EQ(Disconnect(), 0);
    EXPECT_EQ(CountOf(Lines(), kVoiceReleased), 0u);

    // A new Connect brings speech back.
    ASSERT_EQ(Connect(), 0);
    RingAndHear(2);
    EXPECT_EQ(Disconnect(), 0);
    EXPECT_EQ(fake::Counts().misuses, 0);
    EXPECT_EQ(fake::Counts().live, 0);
    EXPECT_EQ(Lines().back(), kVoiceReleased);
}

INSTANTIATE_TEST_SUITE_P(Utterances, SpeakFaultTest,
                         ::testing::Values(SpeakFault{1, kEFail}, SpeakFault{2, 1},
                                           SpeakFault{4, -2},
                                           SpeakFault{7, static_cast<int32_t>(0x8004500Fu)}),
                         [](const ::testing::TestParamInfo<SpeakFault> &info) {
                             return "Utterance" + std::to_string(info.param.failingUtterance);
                         });

// --- Each platform fault, then the call after it --------------------------------------
TEST_F(FaultSequenceTest, VoiceCreationFailsRepeatedlyThenSucceeds)
{
    fake::SetCreateResult(kEFail);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Connect(), 1);
    }
    // Ringing without a voice: the worker ends without speaking.
    SetCallState(1, "201");
    ASSERT_EQ(Ring(1), 0);
    ASSERT_TRUE(fake::WaitForWorkersToEnd(kPatience));
    StopSpentRing();
    EXPECT_TRUE(fake::Utterances().empty());

    fake::SetCreateResult(0);
    ASSERT_EQ(Connect(), 0);
    RingAndHear(1);
    EXPECT_EQ(Lines(), (std::vector<std::string>{kCouldNotCreateVoice, kCouldNotCreateVoice,
                                                 kCouldNotCreateVoice, kRingThreadCreated,
                                                 kUninitialized, kVoiceCreated, kRingThreadCreated,
                                                 kSpeaking, kUninitialized}));
}

TEST_F(FaultSequenceTest, ThreadCreationFailsThenALaterRingTriesAgain)
{
    ASSERT_EQ(Connect(), 0);
    SetCallState(1, "201");
    fake::FailThreadStarts(3);
    ASSERT_EQ(Ring(1), 0);
    StopSpentRing();        // back to Idle at once
    ASSERT_EQ(Ring(1), 0);  // tries again without a Ring(0) in between
    ASSERT_EQ(Ring(1), 0);
    EXPECT_EQ(fake::Threads().started, 0);
    RingAndHear(2);  // the fourth try starts the worker

    std::vector<std::string> expected = {kVoiceCreated, kRingThreadFailed, kRingThreadFailed,
                                         kRingThreadFailed, kRingThreadCreated};
    expected.insert(expected.end(), fake::Utterances().size(), kSpeaking);
    expected.push_back(kUninitialized);
    EXPECT_EQ(Lines(), expected);
}

TEST_F(FaultSequenceTest, ApartmentRefusedThenJoinable)
{
    ASSERT_EQ(Connect(), 0);
    SetCallState(1, "201");
    fake::SetJoinResult(kChangedMode);
    ASSERT_EQ(Ring(1), 0);
    ASSERT_TRUE(fake::WaitForWorkersToEnd(kPatience));
    ASSERT_EQ(Ring(1), 0);  // spent: nothing
    EXPECT_EQ(fake::Threads().started, 1);
    StopSpentRing();
    EXPECT_TRUE(fake::Utterances().empty());

    fake::SetJoinResult(0);
    RingAndHear(2);
    const std::vector<std::string> lines = Lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              (std::vector<std::string>{kVoiceCreated, kRingThreadCreated, kCouldNotJoin,
                                        kRingThreadCreated}));
    EXPECT_EQ(lines.back(), kUninitialized);
    EXPECT_EQ(fake::Threads().left, fake::Threads().joined);
}

// All faults one after another in one session, in an order chosen by the
// seed; after each one a normal call must work and the counts add up.
TEST_F(FaultSequenceTest, FaultsInSeededOrderEachFollowedByANormalCall)
{
    const uint64_t seed = ChooseSeed();
    SCOPED_TRACE(ReplayHint(seed));
    std::mt19937_64 rng(seed);
    enum Fault { kCreate, kSpeakFirst, kSpeakLater, kJoin, kThread, kFaults };
    std::vector<int> order;
    for (int round = 0; round < 2; ++round) {
        for (int fault = 0; fault < kFaults; ++fault) {
            order.push_back(fault);
        }
    }
    std::shuffle(order.begin(), order.end(), rng);

    ASSERT_EQ(Connect(), 0);
    SetCallState(1, "42");
    for (int fault : order) {
        SCOPED_TRACE("fault " + std::to_string(fault));
        const Tally before = Snapshot();
        switch (fault) {
            case kCreate:
                Disconnect();
                fake::SetCreateResult(kEFail);
                EXPECT_EQ(Connect(), 1);
                fake::SetCreateResult(0);
                EXPECT_EQ(Snapshot().Count(kCouldNotCreateVoice),
                          before.Count(kCouldNotCreateVoice) + 1);
                break;
            case kSpeakFirst:
            case kSpeakLater:
                fake::ScriptSpeakResults(fault == kSpeakFirst ? std::vector<int32_t>{kEFail}
                                                              : std::vector<int32_t>{0, 0, -7});
                ASSERT_EQ(Ring(1), 0);
                ASSERT_TRUE(fake::WaitForWorkersToEnd(kPatience));
                StopSpentRing();
                EXPECT_EQ(Snapshot().SpeakFailures(), before.SpeakFailures() + 1);
                break;
            case kJoin:
                fake::SetJoinResult(kChangedMode);
                ASSERT_EQ(Ring(1), 0);
                ASSERT_TRUE(fake::WaitForWorkersToEnd(kPatience));
                StopSpentRing();
                fake::SetJoinResult(0);
                EXPECT_EQ(Snapshot().Count(kCouldNotJoin), before.Count(kCouldNotJoin) + 1);
                break;
            case kThread:
                fake::FailThreadStarts(1);
                ASSERT_EQ(Ring(1), 0);
                EXPECT_EQ(Snapshot().Count(kRingThreadFailed), before.Count(kRingThreadFailed) + 1);
                break;
        }
        ASSERT_TRUE(fake::WaitForWorkersToEnd(kPatience));
        // Recovery: a voice (again) and a normal call.
        Connect();
        const std::size_t spoken = fake::Utterances().size();
        SetCallState(1, "42");
        ASSERT_EQ(Ring(1), 0);
        ASSERT_TRUE(WaitForUtterancesBegun(spoken + 1)) << "no speech after the fault";
        ASSERT_EQ(Ring(0), 0);
    }
    Disconnect();
    ASSERT_TRUE(fake::WaitForWorkersToEnd(kPatience));
    const Tally tally = Snapshot();
    const fake::VoiceCounts voices = fake::Counts();
    EXPECT_TRUE(tally.foreign.empty());
    EXPECT_EQ(voices.misuses, 0);
    EXPECT_EQ(voices.live, 0);
    EXPECT_EQ(tally.Count(kVoiceCreated), voices.created);
    EXPECT_EQ(tally.Count(kVoiceReleased) + tally.SpeakFailures(), voices.released);
    EXPECT_EQ(tally.Count(kCouldNotJoin) + tally.Count(kUninitialized), fake::Threads().started);
    EXPECT_EQ(static_cast<std::size_t>(tally.Count(kSpeaking)), fake::Utterances().size());
}

// --- Faults of the host's callbacks -----------------------------------------------------
TEST_F(FaultSequenceTest, SlowLogCallbackLosesNothingAndDelaysOnlyItsCaller)
{
    SetLogDelay(30ms);
    ASSERT_EQ(Connect(), 0);
    SetCallState(1, "201");
    ASSERT_EQ(Ring(1), 0);
    ASSERT_TRUE(WaitForUtterancesBegun(3));
    // The slow sink holds up the worker's lines, not the host's other calls.
    const auto before = Clock::now();
    SetCallState(1, "202");
    PhoneSettings settings = {0};
    GetPhoneSettings(&settings);
    EXPECT_LT(Ms(Clock::now() - before), kPrompt.count());
    ASSERT_EQ(Ring(0), 0);
    ASSERT_EQ(Disconnect(), 0);

    const std::vector<std::string> lines = Lines();
    const std::size_t spoken = fake::Utterances().size();
    std::vector<std::string> expected = {kVoiceCreated, kRingThreadCreated};
    expected.insert(expected.end(), spoken, kSpeaking);
    expected.push_back(kUninitialized);
    expected.push_back(kVoiceReleased);
    EXPECT_EQ(lines, expected);
}

// A sink that blocks for a second inside one line: on the worker's thread it
// delays the ring and its stop, on a host thread it holds back only that
// thread; no other entry point waits for it, and the lines keep their order.
struct BlockedLine {
    const char *text;
    bool onWorker;
};

void PrintTo(const BlockedLine &line, std::ostream *out)
{
    *out << (line.onWorker ? "worker line" : "host line");
}

class BlockedLogTest : public FaultSequenceTest,
                       public ::testing::WithParamInterface<BlockedLine> {};

TEST_P(BlockedLogTest, OtherEntryPointsGoOnAndTheNextCallWorks)
{
    constexpr milliseconds kBlock{1000};
    const BlockedLine blocked = GetParam();
    ASSERT_EQ(Connect(), 0);
    SetCallState(1, "201");
    BlockNextLine(blocked.text, kBlock);
    const auto rang = Clock::now();
    std::thread ringer([] {
        MarkHostThread();
        Ring(1);
    });
    std::this_thread::sleep_for(200ms);  // well inside the block

    // Entry points that do not wait for the worker answer at once.
    const auto before = Clock::now();
    SetCallState(1, "202");
    SetGetNumberDescriptionCallback(LookupWith(LookupFault::Answer));
    PhoneCapabilities *capabilities = nullptr;
    GetPhoneCapabilities(&capabilities);
    RegisterSink(false);
    EXPECT_LT(Ms(Clock::now() - before), kPrompt.count()) << "an entry point waited for the sink";

    ringer.join();
    ASSERT_TRUE(WaitForUtterancesBegun(1));
    ASSERT_EQ(Ring(0), 0);
    if (blocked.onWorker || std::string(blocked.text) == kRingThreadCreated) {
        // Nothing is spoken before the blocked line is through.
        EXPECT_GE(Ms(fake::Utterances()[0].begun - rang), kBlock.count() - 50);
    }
    SetGetNumberDescriptionCallback(nullptr);
    RingAndHear(1);
    ASSERT_EQ(Disconnect(), 0);

    const std::vector<std::string> lines = Lines();
    const auto created = std::find(lines.begin(), lines.end(), kRingThreadCreated);
    const auto speaking = std::find(lines.begin(), lines.end(), kSpeaking);
    EXPECT_LT(created, speaking) << "the worker's line came before the thread's creation";
    EXPECT_EQ(Snapshot().wrongCookie, 0);
    EXPECT_EQ(static_cast<std::size_t>(Snapshot().Count(kSpeaking)), fake::Utterances().size());
}

INSTANTIATE_TEST_SUITE_P(Lines, BlockedLogTest,
                         ::testing::Values(BlockedLine{kRingThreadCreated, false},
                                           BlockedLine{kSpeaking, true}),
                         [](const ::testing::TestParamInfo<BlockedLine> &info) {
                             return info.param.onWorker ? "OnTheWorker" : "OnTheHostThread";
                         });

// The lookup answering with each of its faults in turn, one per pass, while
// the ring goes on: every pass asks again and says what that answer allows.
TEST_F(FaultSequenceTest, LookupFaultsChangingFromPassToPass)
{
    for (const char *number : {"2015551", "42"}) {
        SCOPED_TRACE(number);
        ResetHost();
        fake::Reset();
        SetGetNumberDescriptionCallback(CyclingLookup());
        ASSERT_EQ(Connect(), 0);
        SetCallState(1, number);
        ASSERT_EQ(Ring(1), 0);
        ASSERT_TRUE(WaitForUtterancesBegun(2 * kLookupFaults + 1));
        ASSERT_EQ(Ring(0), 0);
        ASSERT_EQ(Disconnect(), 0);
        const std::vector<fake::Utterance> spoken = fake::Utterances();
        for (std::size_t i = 0; i < spoken.size(); ++i) {
            EXPECT_EQ(spoken[i].text,
                      ExpectedText(static_cast<LookupFault>(i % kLookupFaults), number))
                << "pass " << i;
        }
        EXPECT_EQ(static_cast<std::size_t>(Snapshot().lookupCalls), spoken.size());
    }
}

}  // namespace
}  // namespace tolvane::stress
