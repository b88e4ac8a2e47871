// The ring worker's behaviours, each written and named once: one table of
// cases run by the suite of the plug-in's core with the scripted platform
// (tests/plugin/native/RingTableTest.cpp) and by the suite of Tolvane.dll
// under Wine with the fake system voice (tests/plugin/win32/RingTableTest.cpp).
// Each build supplies a RingHost: the plug-in's calls, its recording host,
// its voice and the faults it can make; CMake registers one test per row of
// kBehaviours on each build.
//
// Every case starts with the host registered, its lines cleared, no lookup,
// no voice, call state 0 with no number; the suite's fixture stops the ring
// and releases the voice after it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tolvane/LogTexts.h"

namespace tolvane::ring {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

struct Line {
    std::string text;
    std::uint64_t thread = 0;
    std::uint32_t cookie = 0;
    Clock::time_point at;
};

struct Spoken {
    std::u16string text;
    std::uint64_t thread = 0;
    Clock::time_point begun;
    Clock::time_point ended;  // {} while it is spoken
};

// What a build's fakes can count; -1 where the build cannot tell.
struct Figures {
    int workersStarted = -1;
    int apartmentsJoined = -1;
    int apartmentsLeft = -1;
    int voicesCreated = -1;
    int voicesLive = -1;
    int misuses = -1;        // a voice spoken with or released after its release
    int concurrentMax = -1;  // most utterances spoken at one time
};

class RingHost {
public:
    virtual ~RingHost() = default;

    // The plug-in's entry points.
    virtual int32_t Connect() = 0;
    virtual int32_t Disconnect() = 0;
    virtual int32_t Ring(int32_t state) = 0;
    virtual int32_t SetCallState(int32_t state, const char *number) = 0;

    // The number-description lookup: registered or not; what it answers
    // (`answer` and its terminator, and `result`); the numbers it was asked.
    virtual void UseLookup(bool use) = 0;
    virtual void ScriptLookup(int32_t result, const std::string &answer) = 0;
    virtual std::vector<std::string> LookedUp() = 0;

    // The voice: how long an utterance takes, the results of the coming
    // utterances (then 0), the result of creating one (0: created).
    virtual void SetSpeakTime(milliseconds time) = 0;
    virtual void ScriptSpeakResults(const std::vector<int32_t> &results) = 0;
    virtual void SetCreateResult(int32_t result) = 0;
    virtual std::vector<Spoken> Utterances() = 0;

    // Faults of the system, until turned off: no thread can be started, no
    // worker can join its apartment.
    virtual void FailThreadStarts(bool fail) = 0;
    virtual void FailApartment(bool fail) = 0;
    virtual Figures Counted() = 0;

    // The recording host.
    virtual std::vector<Line> Lines() = 0;
    virtual void ClearLines() = 0;
    virtual std::uint64_t ThisThread() = 0;
    virtual std::uint32_t Cookie() = 0;

    // Waits until no worker runs any more; false on timeout.
    virtual bool WaitForWorkersToEnd(milliseconds timeout) = 0;
    // How much earlier than asked a pause may end under this build's sleep.
    virtual milliseconds SleepSlack() = 0;
    // The least a worker is seen to wait for the call state (a second).
    virtual milliseconds CallStateWaitMin() = 0;
};

// Anything that should happen "at once": far above what a loaded machine
// needs, far below the one-second call-state wait it is told apart from.
constexpr milliseconds kSoon{500};
constexpr milliseconds kPatience{10000};
// The pause after each utterance.
constexpr milliseconds kPause{100};
// Ring(0) returns this soon after the utterance in progress and its pause.
constexpr milliseconds kStopMargin{100};
// The call-state wait ends by then, with a margin for a loaded machine.
constexpr milliseconds kCallStateWaitMax{1300};

inline long long Ms(Clock::duration duration)
{
    return std::chrono::duration_cast<milliseconds>(duration).count();
}

inline bool WaitUntil(const std::function<bool()> &condition, milliseconds timeout = kPatience)
{
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

inline std::vector<std::string> Texts(RingHost &h)
{
    std::vector<std::string> texts;
    for (const Line &line : h.Lines()) {
        texts.push_back(line.text);
    }
    return texts;
}

inline int Count(const std::vector<std::string> &texts, const std::string &text)
{
    int count = 0;
    for (const std::string &t : texts) {
        count += t == text ? 1 : 0;
    }
    return count;
}

// Waits until `count` utterances have begun / ended.
inline bool WaitForBegun(RingHost &h, std::size_t count, milliseconds timeout = kPatience)
{
    return WaitUntil([&] { return h.Utterances().size() >= count; }, timeout);
}
inline bool WaitForSpoken(RingHost &h, std::size_t count, milliseconds timeout = kPatience)
{
    return WaitUntil(
        [&] {
            std::size_t ended = 0;
            for (const Spoken &spoken : h.Utterances()) {
                ended += spoken.ended != Clock::time_point{} ? 1 : 0;
            }
            return ended >= count;
        },
        timeout);
}
inline bool WaitForLine(RingHost &h, const std::string &text, int count = 1,
                        milliseconds timeout = kPatience)
{
    return WaitUntil([&] { return Count(Texts(h), text) >= count; }, timeout);
}

// When the first line with `text` was recorded.
inline Clock::time_point FirstLineAt(RingHost &h, const std::string &text)
{
    for (const Line &line : h.Lines()) {
        if (line.text == text) {
            return line.at;
        }
    }
    ADD_FAILURE() << "no line " << ::testing::PrintToString(text);
    return Clock::now();
}

// A figure, where the build counts it.
#define RING_EXPECT_COUNTED(figure, expected)           \
    do {                                                \
        const int counted_ = (figure);                  \
        if (counted_ != -1) {                           \
            EXPECT_EQ(counted_, (expected)) << #figure; \
        }                                               \
    } while (false)

inline std::u16string From(const std::u16string &description)
{
    return u"Incoming call from " + description + u",   ";
}
const std::u16string kNobody = u"Incoming call,   ";

inline std::string Printable(const std::u16string &text)
{
    std::string out;
    for (char16_t unit : text) {
        if (unit >= 0x20 && unit < 0x7F) {
            out += static_cast<char>(unit);
        } else {
            char escaped[12];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(unit));
            out += escaped;
        }
    }
    return out;
}
#define RING_EXPECT_SPOKEN(expected, actual) \
    EXPECT_EQ(::tolvane::ring::Printable(expected), ::tolvane::ring::Printable(actual))

using log_text::kComNotInitialized;
using log_text::kComUninitialized;
using log_text::kRingThreadCreated;
using log_text::kRingThreadNotCreated;
using log_text::kSpeaking;
using log_text::kVoiceCreated;
using log_text::kVoiceNotCreated;
using log_text::kVoiceReleased;

// --- The behaviours --------------------------------------------------------

inline void RingZeroWithNothingRingingIsImmediateAndSilent(RingHost &h)
{
    const auto before = Clock::now();
    EXPECT_EQ(h.Ring(0), 0);
    EXPECT_LT(Ms(Clock::now() - before), kSoon.count()) << "Ring(0) with nothing ringing waited";
    EXPECT_TRUE(h.Lines().empty());
    RING_EXPECT_COUNTED(h.Counted().workersStarted, 0);
}

// The lines of a whole call, in order, each on its thread, each speaking
// line before its utterance, each with the host's cookie.
inline void WholeCallLogsItsLinesInOrder(RingHost &h)
{
    h.SetSpeakTime(30ms);
    ASSERT_EQ(h.Connect(), 0);
    EXPECT_EQ(h.SetCallState(1, "201"), 0);
    EXPECT_EQ(h.Ring(1), 0);
    ASSERT_TRUE(WaitForSpoken(h, 3));
    EXPECT_EQ(h.Ring(0), 0);  // returns only after the worker's last line
    EXPECT_EQ(h.Disconnect(), 0);

    const std::vector<Line> lines = h.Lines();
    const std::vector<Spoken> spoken = h.Utterances();
    std::vector<std::string> expected = {kVoiceCreated, kRingThreadCreated};
    expected.insert(expected.end(), spoken.size(), kSpeaking);
    expected.push_back(kComUninitialized);
    expected.push_back(kVoiceReleased);
    EXPECT_EQ(Texts(h), expected);

    ASSERT_EQ(lines.size(), expected.size());
    const std::uint64_t host = h.ThisThread();
    const std::uint64_t worker = spoken[0].thread;
    EXPECT_NE(worker, host);
    EXPECT_EQ(lines[0].thread, host);
    EXPECT_EQ(lines[1].thread, host);
    for (std::size_t i = 0; i < spoken.size(); ++i) {
        SCOPED_TRACE(i);
        const Line &line = lines[2 + i];
        EXPECT_EQ(line.thread, worker);
        EXPECT_EQ(spoken[i].thread, worker);
        EXPECT_LE(line.at, spoken[i].begun) << "the line comes before its utterance";
        RING_EXPECT_SPOKEN(From(u"201"), spoken[i].text);
    }
    EXPECT_EQ(lines[lines.size() - 2].thread, worker);
    EXPECT_EQ(lines.back().thread, host);
    for (const Line &line : lines) {
        EXPECT_EQ(line.cookie, h.Cookie());
    }
    const Figures figures = h.Counted();
    RING_EXPECT_COUNTED(figures.workersStarted, 1);
    RING_EXPECT_COUNTED(figures.apartmentsJoined, 1);
    RING_EXPECT_COUNTED(figures.apartmentsLeft, 1);
}

inline void RepeatsTheTextWithAPauseOnOneThread(RingHost &h)
{
    h.SetSpeakTime(50ms);
    ASSERT_EQ(h.Connect(), 0);
    h.SetCallState(1, "201");
    h.Ring(1);
    ASSERT_TRUE(WaitForSpoken(h, 4));
    h.Ring(0);

    const std::vector<Spoken> spoken = h.Utterances();
    ASSERT_GE(spoken.size(), 4u);
    for (std::size_t i = 0; i < spoken.size(); ++i) {
        SCOPED_TRACE(i);
        RING_EXPECT_SPOKEN(From(u"201"), spoken[i].text);
        EXPECT_EQ(spoken[i].thread, spoken[0].thread);
        if (i > 0) {
            const long long pause = Ms(spoken[i].begun - spoken[i - 1].ended);
            EXPECT_GE(pause, (kPause - h.SleepSlack()).count());
            EXPECT_LE(pause, 1000);
        }
    }
    RING_EXPECT_COUNTED(h.Counted().concurrentMax, 1);
    EXPECT_EQ(Count(Texts(h), kSpeaking), static_cast<int>(spoken.size()))
        << "one speaking line per utterance";
}

// Rings while ringing start no second worker; the call state stays set
// after the call, so the next call's ring speaks at once.
inline void SecondRingStartsNoSecondWorkerAndALaterRingSpeaksAtOnce(RingHost &h)
{
    h.SetSpeakTime(30ms);
    ASSERT_EQ(h.Connect(), 0);
    h.SetCallState(2, "201");
    h.Ring(1);
    ASSERT_TRUE(WaitForBegun(h, 1));
    EXPECT_EQ(h.Ring(1), 0);
    EXPECT_EQ(h.Ring(5), 0);
    ASSERT_TRUE(WaitForSpoken(h, 3));
    h.Ring(0);
    for (const Spoken &spoken : h.Utterances()) {
        EXPECT_EQ(spoken.thread, h.Utterances()[0].thread);
    }
    EXPECT_EQ(Count(Texts(h), kRingThreadCreated), 1) << "a second Ring logged a thread creation";
    EXPECT_EQ(Count(Texts(h), kComUninitialized), 1);
    RING_EXPECT_COUNTED(h.Counted().workersStarted, 1);
    RING_EXPECT_COUNTED(h.Counted().concurrentMax, 1);

    const std::size_t before = h.Utterances().size();
    const auto rung = Clock::now();
    h.Ring(1);
    ASSERT_TRUE(WaitForBegun(h, before + 1));
    h.Ring(0);
    EXPECT_LT(Ms(h.Utterances()[before].begun - rung), kSoon.count());
    EXPECT_EQ(Count(Texts(h), kRingThreadCreated), 2);
    RING_EXPECT_COUNTED(h.Counted().workersStarted, 2);
}

inline void RingBeforeAnyCallStateWaitsOneSecondThenSpeaksForAnEmptyNumber(RingHost &h)
{
    ASSERT_EQ(h.Connect(), 0);
    h.Ring(1);
    ASSERT_TRUE(WaitForBegun(h, 1));
    h.Ring(0);
    const Spoken first = h.Utterances()[0];
    RING_EXPECT_SPOKEN(kNobody, first.text);
    // The worker's wait begins after the creation line.
    const long long waited = Ms(first.begun - FirstLineAt(h, kRingThreadCreated));
    EXPECT_GE(waited, h.CallStateWaitMin().count()) << "spoke before the call-state wait was over";
    EXPECT_LE(waited, kCallStateWaitMax.count()) << "the call-state wait lasted far over a second";
}

inline void ZeroCallStateWaitsThenSpeaksTheNumberItHas(RingHost &h)
{
    ASSERT_EQ(h.Connect(), 0);
    h.SetCallState(0, "201");
    const auto rung = Clock::now();
    h.Ring(1);
    ASSERT_TRUE(WaitForBegun(h, 1));
    h.Ring(0);
    const Spoken first = h.Utterances()[0];
    EXPECT_GE(Ms(first.begun - rung), h.CallStateWaitMin().count());
    RING_EXPECT_SPOKEN(From(u"201"), first.text);
}

inline void LateCallStateIsSpokenSoonAfterItArrives(RingHost &h)
{
    ASSERT_EQ(h.Connect(), 0);
    const auto rung = Clock::now();
    h.Ring(1);
    std::this_thread::sleep_for(300ms);  // the call state comes this late
    const auto set = Clock::now();
    h.SetCallState(1, "201");
    ASSERT_TRUE(WaitForBegun(h, 1));
    h.Ring(0);
    const Spoken first = h.Utterances()[0];
    RING_EXPECT_SPOKEN(From(u"201"), first.text);
    EXPECT_GE(Ms(first.begun - set), 0);
    EXPECT_LT(Ms(first.begun - set), kSoon.count())
        << "the call state arrived 300 ms after Ring; the worker waited on to "
        << Ms(first.begun - rung) << " ms";
    EXPECT_LT(Ms(first.begun - rung), 1000) << "the worker sat out the whole call-state wait";
}

inline void RingZeroDuringTheCallStateWaitSpeaksNothing(RingHost &h)
{
    ASSERT_EQ(h.Connect(), 0);
    h.Ring(1);
    h.Ring(0);
    // Ring(0) returns only once the worker has ended its last steps.
    EXPECT_EQ(Texts(h),
              (std::vector<std::string>{kVoiceCreated, kRingThreadCreated, kComUninitialized}));
    EXPECT_TRUE(h.Utterances().empty());
}

inline void RingZeroMidUtteranceReturnsAfterTheUtteranceAndItsPause(RingHost &h)
{
    // Several stops, each given as an utterance begins, with utterances of
    // different lengths: a stop that notices the end late by a fixed step
    // misses the bound on most of them, wherever its steps fall.
    ASSERT_EQ(h.Connect(), 0);
    h.SetCallState(1, "201");
    for (const milliseconds speaking : {130ms, 200ms, 270ms, 340ms, 410ms, 480ms}) {
        SCOPED_TRACE(std::to_string(speaking.count()) + " ms utterance");
        h.SetSpeakTime(speaking);
        h.ClearLines();
        const std::size_t before = h.Utterances().size();
        h.Ring(1);
        ASSERT_TRUE(WaitForBegun(h, before + 1));
        h.Ring(0);
        const auto returned = Clock::now();

        const std::vector<Spoken> spoken = h.Utterances();
        ASSERT_EQ(spoken.size(), before + 1) << "a pass began after Ring(0)";
        ASSERT_NE(spoken.back().ended, Clock::time_point{}) << "Ring(0) returned mid-utterance";
        const long long after = Ms(returned - spoken.back().ended);
        EXPECT_GE(after, (kPause - h.SleepSlack()).count()) << "returned before the pause was over";
        EXPECT_LE(after, (kPause + kStopMargin).count()) << "returned long after the pause";
        const std::vector<std::string> texts = Texts(h);
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back(), kComUninitialized) << "Ring(0) returned before the last line";
    }

    // Stopped is stopped: nothing more arrives.
    const std::vector<std::string> texts = Texts(h);
    ASSERT_TRUE(h.WaitForWorkersToEnd(kPatience));
    EXPECT_EQ(Texts(h), texts);
    EXPECT_EQ(h.Utterances().size(), 6u);
}

// A new number is heard from the next pass, and the lookup is asked afresh
// on every pass.
inline void NewNumberIsHeardFromTheNextPass(RingHost &h)
{
    h.SetSpeakTime(200ms);
    h.UseLookup(true);
    h.ScriptLookup(1, "");
    ASSERT_EQ(h.Connect(), 0);
    h.SetCallState(1, "201");
    h.Ring(1);
    ASSERT_TRUE(WaitForBegun(h, 1));
    h.SetCallState(1, "202");
    ASSERT_TRUE(WaitForSpoken(h, 3));
    h.Ring(0);
    const std::vector<Spoken> spoken = h.Utterances();
    RING_EXPECT_SPOKEN(From(u"201"), spoken[0].text);
    for (std::size_t i = 1; i < spoken.size(); ++i) {
        SCOPED_TRACE(i);
        RING_EXPECT_SPOKEN(From(u"202"), spoken[i].text);
    }
    const std::vector<std::string> asked = h.LookedUp();
    ASSERT_EQ(asked.size(), spoken.size());
    EXPECT_EQ(asked[0], "201");
    EXPECT_EQ(asked[1], "202");
}

inline void ChangedLookupAnswerIsHeardFromTheNextPass(RingHost &h)
{
    h.SetSpeakTime(200ms);
    h.UseLookup(true);
    h.ScriptLookup(0, "Alice");
    ASSERT_EQ(h.Connect(), 0);
    h.SetCallState(1, "5551234");
    h.Ring(1);
    ASSERT_TRUE(WaitForBegun(h, 1));
    h.ScriptLookup(0, "Bob");
    ASSERT_TRUE(WaitForSpoken(h, 3));
    h.Ring(0);
    const std::vector<Spoken> spoken = h.Utterances();
    RING_EXPECT_SPOKEN(From(u"Alice"), spoken[0].text);
    for (std::size_t i = 1; i < spoken.size(); ++i) {
        SCOPED_TRACE(i);
        RING_EXPECT_SPOKEN(From(u"Bob"), spoken[i].text);
    }
    EXPECT_EQ(h.LookedUp().size(), spoken.size());
}

inline void NullCallStateTextRecordsAnEmptyNumber(RingHost &h)
{
    h.UseLookup(true);
    h.ScriptLookup(0, "Alice");
    ASSERT_EQ(h.Connect(), 0);
    h.SetCallState(1, "201");
    EXPECT_EQ(h.SetCallState(1, nullptr), 0);
    h.Ring(1);
    ASSERT_TRUE(WaitForSpoken(h, 1));
    h.Ring(0);
    RING_EXPECT_SPOKEN(kNobody, h.Utterances()[0].text);
    EXPECT_TRUE(h.LookedUp().empty()) << "an empty number was looked up";
}

// A failing utterance: its line, the voice given up, the worker's last
// line, and the ring spent until a new Connect.
inline void SpeakFailure(RingHost &h, const std::vector<int32_t> &results, const char *line)
{
    h.ScriptSpeakResults(results);
    ASSERT_EQ(h.Connect(), 0);
    h.SetCallState(1, "201");
    h.Ring(1);
    ASSERT_TRUE(WaitForLine(h, kComUninitialized));
    ASSERT_TRUE(h.WaitForWorkersToEnd(kPatience));

    std::vector<std::string> expected = {kVoiceCreated, kRingThreadCreated};
    expected.insert(expected.end(), results.size(), kSpeaking);
    expected.push_back(line);
    expected.push_back(kComUninitialized);
    EXPECT_EQ(Texts(h), expected);
    EXPECT_EQ(h.Utterances().size(), results.size());
    Figures figures = h.Counted();
    RING_EXPECT_COUNTED(figures.voicesLive, 0);
    RING_EXPECT_COUNTED(figures.voicesCreated, 1);
    RING_EXPECT_COUNTED(figures.apartmentsLeft, 1);

    // Spent: Ring(1) does nothing, Ring(0) returns at once, Disconnect is
    // quiet.
    h.ClearLines();
    EXPECT_EQ(h.Ring(1), 0);
    std::this_thread::sleep_for(300ms);  // time for a worker that should not start
    EXPECT_TRUE(h.Lines().empty()) << "a spent ring started another worker";
    EXPECT_EQ(h.Utterances().size(), results.size());
    RING_EXPECT_COUNTED(h.Counted().workersStarted, 1);
    const auto before = Clock::now();
    EXPECT_EQ(h.Ring(0), 0);
    EXPECT_LT(Ms(Clock::now() - before), kSoon.count()) << "Ring(0) on a spent ring waited";
    EXPECT_EQ(h.Disconnect(), 0);
    EXPECT_TRUE(h.Lines().empty());
    RING_EXPECT_COUNTED(h.Counted().misuses, 0);

    // Only a new Connect brings speech back.
    ASSERT_EQ(h.Connect(), 0);
    h.Ring(1);
    ASSERT_TRUE(WaitForSpoken(h, results.size() + 2));
    h.Ring(0);
    RING_EXPECT_COUNTED(h.Counted().voicesCreated, 2);
    ASSERT_GE(Texts(h).size(), 2u);
    EXPECT_EQ(Texts(h)[0], kVoiceCreated);
    EXPECT_EQ(Texts(h)[1], kRingThreadCreated);
    RING_EXPECT_COUNTED(h.Counted().misuses, 0);
}

// Without a voice the worker speaks nothing and ends after the call-state
// wait: about a second while the state is 0, at once otherwise; the ring is
// spent until Ring(0).
inline void RingWithoutVoice(RingHost &h, int32_t state)
{
    h.SetCallState(state, "201");
    const auto rung = Clock::now();
    h.Ring(1);
    ASSERT_TRUE(WaitForLine(h, kComUninitialized));
    EXPECT_EQ(Texts(h), (std::vector<std::string>{kRingThreadCreated, kComUninitialized}));
    EXPECT_TRUE(h.Utterances().empty());
    const long long ended = Ms(FirstLineAt(h, kComUninitialized) - rung);
    if (state == 0) {
        EXPECT_GE(ended, h.CallStateWaitMin().count()) << "ended before the call-state wait";
        EXPECT_LE(Ms(FirstLineAt(h, kComUninitialized) - FirstLineAt(h, kRingThreadCreated)),
                  kCallStateWaitMax.count())
            << "the call-state wait lasted far over a second";
    } else {
        EXPECT_LT(ended, kSoon.count()) << "waited although the call state was set";
    }

    ASSERT_TRUE(h.WaitForWorkersToEnd(kPatience));
    h.Ring(1);
    EXPECT_EQ(Count(Texts(h), kRingThreadCreated), 1) << "a spent ring started another worker";
    RING_EXPECT_COUNTED(h.Counted().workersStarted, 1);
    const auto before = Clock::now();
    h.Ring(0);
    EXPECT_LT(Ms(Clock::now() - before), kSoon.count());
}

inline void RingAfterAFailedConnectSpeaksNothing(RingHost &h)
{
    h.SetCreateResult(static_cast<int32_t>(0x80004005u));
    ASSERT_EQ(h.Connect(), 1);
    h.SetCallState(1, "201");
    h.Ring(1);
    ASSERT_TRUE(WaitForLine(h, kComUninitialized));
    h.Ring(0);
    EXPECT_EQ(Texts(h),
              (std::vector<std::string>{kVoiceNotCreated, kRingThreadCreated, kComUninitialized}));
    EXPECT_TRUE(h.Utterances().empty());
}

// Each Ring(1) after a failed creation tries again; the ring is idle, so
// Ring(0) is immediate and a later Ring(1) starts a worker.
inline void FailedThreadCreationLogsAndTheNextRingTriesAgain(RingHost &h)
{
    ASSERT_EQ(h.Connect(), 0);
    h.SetCallState(1, "201");
    h.ClearLines();
    h.FailThreadStarts(true);
    EXPECT_EQ(h.Ring(1), 0);
    EXPECT_EQ(h.Ring(1), 0);
    const auto before = Clock::now();
    h.Ring(0);
    EXPECT_LT(Ms(Clock::now() - before), 300);
    h.FailThreadStarts(false);
    EXPECT_EQ(Texts(h), (std::vector<std::string>{kRingThreadNotCreated, kRingThreadNotCreated}));
    EXPECT_TRUE(h.Utterances().empty());

    h.Ring(1);
    ASSERT_TRUE(WaitForSpoken(h, 1));
    h.Ring(0);
    const std::vector<std::string> texts = Texts(h);
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(texts[2], kRingThreadCreated);
    EXPECT_EQ(texts[3], kSpeaking);
    RING_EXPECT_COUNTED(h.Counted().workersStarted, 1);
}

inline void ApartmentThatCannotBeJoinedEndsTheRingSpent(RingHost &h)
{
    ASSERT_EQ(h.Connect(), 0);
    h.SetCallState(1, "201");
    h.ClearLines();
    h.FailApartment(true);
    h.Ring(1);
    ASSERT_TRUE(WaitForLine(h, kComNotInitialized));
    ASSERT_TRUE(h.WaitForWorkersToEnd(kPatience));
    h.Ring(1);                           // spent: does nothing
    std::this_thread::sleep_for(300ms);  // time for a worker that should not start
    const auto before = Clock::now();
    h.Ring(0);
    EXPECT_LT(Ms(Clock::now() - before), 300);
    h.FailApartment(false);
    EXPECT_EQ(Texts(h), (std::vector<std::string>{kRingThreadCreated, kComNotInitialized}));
    EXPECT_TRUE(h.Utterances().empty());
    Figures figures = h.Counted();
    RING_EXPECT_COUNTED(figures.voicesLive, 1);
    RING_EXPECT_COUNTED(figures.apartmentsLeft, 0);
    RING_EXPECT_COUNTED(figures.workersStarted, 1);

    // The voice survived; a new ring speaks.
    h.Ring(1);
    ASSERT_TRUE(WaitForSpoken(h, 1));
    h.Ring(0);
    RING_EXPECT_COUNTED(h.Counted().voicesCreated, 1);
}

inline void ConnectTwiceKeepsOneVoice(RingHost &h)
{
    EXPECT_EQ(h.Connect(), 0);
    EXPECT_EQ(h.Connect(), 0);
    RING_EXPECT_COUNTED(h.Counted().voicesCreated, 1);
    RING_EXPECT_COUNTED(h.Counted().voicesLive, 1);
    EXPECT_EQ(Count(Texts(h), kVoiceCreated), 1);
    EXPECT_EQ(h.Disconnect(), 0);
    RING_EXPECT_COUNTED(h.Counted().voicesLive, 0);
}

inline void FailedConnectTriesAgainAndLogsAgain(RingHost &h)
{
    h.SetCreateResult(static_cast<int32_t>(0x80040154u));
    EXPECT_EQ(h.Connect(), 1);
    EXPECT_EQ(h.Connect(), 1);
    h.SetCreateResult(0);
    EXPECT_EQ(h.Connect(), 0);
    EXPECT_EQ(Texts(h),
              (std::vector<std::string>{kVoiceNotCreated, kVoiceNotCreated, kVoiceCreated}));
    RING_EXPECT_COUNTED(h.Counted().voicesLive, 1);
}

inline void DisconnectTwiceReleasesOnce(RingHost &h)
{
    EXPECT_EQ(h.Disconnect(), 0) << "without a voice";
    EXPECT_TRUE(h.Lines().empty());
    ASSERT_EQ(h.Connect(), 0);
    h.ClearLines();
    EXPECT_EQ(h.Disconnect(), 0);
    EXPECT_EQ(h.Disconnect(), 0);
    EXPECT_EQ(Texts(h), (std::vector<std::string>{kVoiceReleased}));
    RING_EXPECT_COUNTED(h.Counted().voicesLive, 0);
    RING_EXPECT_COUNTED(h.Counted().misuses, 0);
}

inline void DisconnectWhileRingingStopsTheRingingFirst(RingHost &h)
{
    h.SetSpeakTime(300ms);
    ASSERT_EQ(h.Connect(), 0);
    h.SetCallState(1, "201");
    h.Ring(1);
    ASSERT_TRUE(WaitForBegun(h, 1));
    EXPECT_EQ(h.Disconnect(), 0);

    const std::vector<Line> lines = h.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].text, kComUninitialized) << "the worker had not ended";
    EXPECT_EQ(lines.back().text, kVoiceReleased);
    for (const Spoken &spoken : h.Utterances()) {
        EXPECT_NE(spoken.ended, Clock::time_point{}) << "an utterance was cut off";
        EXPECT_LE(spoken.ended, lines.back().at) << "spoken with a released voice";
    }
    const Figures figures = h.Counted();
    RING_EXPECT_COUNTED(figures.voicesLive, 0);
    RING_EXPECT_COUNTED(figures.misuses, 0);
    RING_EXPECT_COUNTED(figures.concurrentMax, 1);
    std::this_thread::sleep_for(300ms);  // time for a line that should not come
    EXPECT_EQ(h.Lines().size(), lines.size());
    const auto before = Clock::now();
    h.Ring(0);
    EXPECT_LT(Ms(Clock::now() - before), kSoon.count());

    // Idle again: a new ring starts a worker, which finds no voice.
    h.ClearLines();
    h.Ring(1);
    ASSERT_TRUE(WaitForLine(h, kComUninitialized));
    EXPECT_EQ(Texts(h), (std::vector<std::string>{kRingThreadCreated, kComUninitialized}));
}

// --- The table ---------------------------------------------------------------

struct Behaviour {
    const char *name;
    void (*run)(RingHost &);
};

// Each row starts a line with `{"Name",`: CMake reads the names from here.
inline const Behaviour kBehaviours[] = {
    {"RingZeroWithNothingRingingIsImmediateAndSilent",
     &RingZeroWithNothingRingingIsImmediateAndSilent},
    {"WholeCallLogsItsLinesInOrder", &WholeCallLogsItsLinesInOrder},
    {"RepeatsTheTextWithAPauseOnOneThread", &RepeatsTheTextWithAPauseOnOneThread},
    {"SecondRingStartsNoSecondWorkerAndALaterRingSpeaksAtOnce",
     &SecondRingStartsNoSecondWorkerAndALaterRingSpeaksAtOnce},
    {"RingBeforeAnyCallStateWaitsOneSecondThenSpeaksForAnEmptyNumber",
     &RingBeforeAnyCallStateWaitsOneSecondThenSpeaksForAnEmptyNumber},
    {"ZeroCallStateWaitsThenSpeaksTheNumberItHas", &ZeroCallStateWaitsThenSpeaksTheNumberItHas},
    {"LateCallStateIsSpokenSoonAfterItArrives", &LateCallStateIsSpokenSoonAfterItArrives},
    {"RingZeroDuringTheCallStateWaitSpeaksNothing", &RingZeroDuringTheCallStateWaitSpeaksNothing},
    {"RingZeroMidUtteranceReturnsAfterTheUtteranceAndItsPause",
     &RingZeroMidUtteranceReturnsAfterTheUtteranceAndItsPause},
    {"NewNumberIsHeardFromTheNextPass", &NewNumberIsHeardFromTheNextPass},
    {"ChangedLookupAnswerIsHeardFromTheNextPass", &ChangedLookupAnswerIsHeardFromTheNextPass},
    {"NullCallStateTextRecordsAnEmptyNumber", &NullCallStateTextRecordsAnEmptyNumber},
    {"SpeakFailureOnTheFirstUtterancePlus1",
     [](RingHost &h) {
         SpeakFailure(h, {1}, "Couldn't speak with voice, rc = 1 = 0x00000001.\n\n");
     }},
    {"SpeakFailureOnTheFirstUtteranceMinus2147467259",
     [](RingHost &h) {
         SpeakFailure(h, {int32_t(0x80004005u)},
                      "Couldn't speak with voice, rc = -2147467259 = 0x80004005.\n\n");
     }},
    {"SpeakFailureOnTheSecondUtterancePlus1",
     [](RingHost &h) {
         SpeakFailure(h, {0, 1}, "Couldn't speak with voice, rc = 1 = 0x00000001.\n\n");
     }},
    {"SpeakFailureOnTheSecondUtteranceMinus1",
     [](RingHost &h) {
         SpeakFailure(h, {0, -1}, "Couldn't speak with voice, rc = -1 = 0xFFFFFFFF.\n\n");
     }},
    {"SpeakFailureOnTheSecondUtteranceMinus2147467259",
     [](RingHost &h) {
         SpeakFailure(h, {0, int32_t(0x80004005u)},
                      "Couldn't speak with voice, rc = -2147467259 = 0x80004005.\n\n");
     }},
    {"SpeakFailureOnTheSecondUtteranceMinus2147483648",
     [](RingHost &h) {
         SpeakFailure(h, {0, INT32_MIN},
                      "Couldn't speak with voice, rc = -2147483648 = 0x80000000.\n\n");
     }},
    {"SpeakFailureOnTheThirdUtteranceMinus2147024891",
     [](RingHost &h) {
         SpeakFailure(h, {0, 0, int32_t(0x80070005u)},
                      "Couldn't speak with voice, rc = -2147024891 = 0x80070005.\n\n");
     }},
    {"RingWithoutVoiceAtCallStateZero", [](RingHost &h) { RingWithoutVoice(h, 0); }},
    {"RingWithoutVoiceAtCallStateOne", [](RingHost &h) { RingWithoutVoice(h, 1); }},
    {"RingAfterAFailedConnectSpeaksNothing", &RingAfterAFailedConnectSpeaksNothing},
    {"FailedThreadCreationLogsAndTheNextRingTriesAgain",
     &FailedThreadCreationLogsAndTheNextRingTriesAgain},
    {"ApartmentThatCannotBeJoinedEndsTheRingSpent", &ApartmentThatCannotBeJoinedEndsTheRingSpent},
    {"ConnectTwiceKeepsOneVoice", &ConnectTwiceKeepsOneVoice},
    {"FailedConnectTriesAgainAndLogsAgain", &FailedConnectTriesAgainAndLogsAgain},
    {"DisconnectTwiceReleasesOnce", &DisconnectTwiceReleasesOnce},
    {"DisconnectWhileRingingStopsTheRingingFirst", &DisconnectWhileRingingStopsTheRingingFirst},
};

inline std::string Name(const ::testing::TestParamInfo<Behaviour> &info)
{
    return info.param.name;
}

}  // namespace tolvane::ring
