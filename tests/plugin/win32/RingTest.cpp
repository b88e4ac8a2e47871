// Announcing a call with the real Tolvane.dll and the fake system voice:
// the spoken texts, the ring worker's log lines, timing, failure paths.
#include <atomic>

#include "PluginFixture.h"

namespace tolvane::test {
namespace {

const char kCreated[] = "Ring thread created.\n";
const char kSpeaking[] = "TTS SAPI Speaking...\n";
const char kComDone[] = "Tolvane: COM uninitialized.";
const char16_t kNobody[] = u"Incoming call,   ";
// The call-state wait lasts one second from the worker's start, which comes
// after the creation line; ended by then with a margin for a loaded machine.
constexpr double kCallStateWaitMaxMs = 1300.0;
// Ring 0 returns this soon after the utterance in progress and its pause.
constexpr double kPauseMs = 100.0;
constexpr double kStopMarginMs = 100.0;

// When the first line with `text` was recorded.
Clock::time_point FirstLineAt(const std::string &text)
{
    for (const LogLine &line : Recorder::Get().Lines()) {
        if (line.text == text) {
            return line.at;
        }
    }
    ADD_FAILURE() << "no line " << text;
    return Clock::now();
}

std::u16string From(const std::u16string &description)
{
    return u"Incoming call from " + description + u",   ";
}

int Count(const std::vector<std::string> &texts, const std::string &text)
{
    int count = 0;
    for (const std::string &t : texts) {
        count += t == text ? 1 : 0;
    }
    return count;
}

std::string Printable(const std::u16string &text)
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

class Ringing : public PluginFixture {
protected:
    void Connected()
    {
        RegisterHost();
        ASSERT_EQ(0, plugin.Connect());
    }

    // Rings until `count` utterances more than now have started, then stops.
    std::vector<Utterance> RingFor(std::size_t count)
    {
        const std::size_t before = FakeSapi::Utterances().size();
        plugin.Ring(1);
        EXPECT_TRUE(FakeSapi::WaitForUtterances(before + count));
        plugin.Ring(0);
        std::vector<Utterance> all = FakeSapi::Utterances();
        return std::vector<Utterance>(all.begin() + static_cast<long>(before), all.end());
    }
};

TEST_F(Ringing, AnnouncementTexts)
{
    ASSERT_EQ(1252u, GetACP()) << "the host's 8-bit text is expected in Windows-1252 here";
    std::string noNul128;
    for (int i = 0; i < 128; ++i) {
        noNul128 += static_cast<char>('A' + i % 26);
    }
    std::u16string wide128(noNul128.begin(), noNul128.end());
    struct Case {
        const char *what;
        std::string number;
        bool lookup;
        int32_t result;
        std::string answer;
        std::u16string spoken;
        bool lookupAsked;
    };
    const Case cases[] = {
        {"empty number", "", false, 0, "", kNobody, false},
        {"empty number, lookup not asked", "", true, 0, std::string("Alice\0", 6), kNobody, false},
        {"201 without lookup", "201", false, 0, "", From(u"201"), false},
        {"7 characters without lookup", "5551234", false, 0, "", kNobody, false},
        {"7 characters, lookup Alice", "5551234", true, 0, std::string("Alice\0", 6),
         From(u"Alice"), true},
        {"5 characters, lookup fails", "55512", true, 1, std::string("Bob\0", 4), kNobody, true},
        {"lookup succeeds but writes nothing", "5551234", true, 0, "", kNobody, true},
        {"42, lookup answers empty", "42", true, 0, std::string("\0", 1), From(u"42"), true},
        {"4 characters, lookup fails", "4242", true, -1, std::string("Eve\0", 4), From(u"4242"),
         true},
        {"exactly 4 characters", "1234", false, 0, "", From(u"1234"), false},
        {"5 characters", "12345", false, 0, "", kNobody, false},
        {"lookup fills 128 bytes without NUL", "5551234", true, 0, noNul128, From(wide128), true},
        {"answer taken up to its first NUL", "5551234", true, 0, std::string("Al\0ice\0", 7),
         From(u"Al"), true},
        {"number bytes 0x80-0xFF", "\x80\xE9\xFF", false, 0, "", From(u"\u20AC\u00E9\u00FF"),
         false},
        {"answer bytes 0x80-0xFF", "5551234", true, 0, std::string("Jos\xE9 \x80\x9F\xFF\0", 9),
         From(u"Jos\u00E9 \u20AC\u0178\u00FF"), true},
        {"control and ASCII bytes keep their codes", "\x01~ ", false, 0, "", From(u"\u0001~ "),
         false},
    };

    Connected();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        plugin.SetGetNumberDescriptionCallback(c.lookup ? &Recorder::Lookup : nullptr);
        Recorder::Get().SetLookupScript({c.result, c.answer});
        const std::size_t lookupsBefore = Recorder::Get().Lookups().size();
        EXPECT_EQ(0, plugin.SetCallState(1, c.number.c_str()));
        const std::vector<Utterance> spoken = RingFor(1);
        ASSERT_FALSE(spoken.empty());
        EXPECT_EQ(Printable(c.spoken), Printable(spoken[0].text));
        EXPECT_TRUE(c.spoken == spoken[0].text);
        EXPECT_EQ(0u, spoken[0].flags);
        EXPECT_FALSE(spoken[0].streamNumberRequested);
        EXPECT_NE(GetCurrentThreadId(), spoken[0].thread);

        const std::vector<LookupCall> lookups = Recorder::Get().Lookups();
        if (c.lookupAsked) {
            ASSERT_GT(lookups.size(), lookupsBefore);
            const LookupCall &asked = lookups[lookupsBefore];
            EXPECT_EQ(c.number, asked.number);
            EXPECT_EQ(128, asked.size);
            EXPECT_EQ(kCookie, asked.cookie);
            EXPECT_EQ(spoken[0].thread, asked.thread);
        } else {
            EXPECT_EQ(lookupsBefore, lookups.size());
        }
    }
}

// The host's 8-bit text is read in the process's ANSI code page, whichever
// it is: run once as Windows-1252 and once as Windows-1251 (see
// CMakeLists.txt).
TEST_F(Ringing, HostTextGoesThroughTheProcessesAnsiCodePage)
{
    std::u16string number;
    std::u16string answer;
    if (GetACP() == 1252) {
        number = u"\u00C0\u00E9\u20AC";
        answer = u"Andr\u00E9 \u00FF";
    } else if (GetACP() == 1251) {
        number = u"\u0410\u0439\u0402";
        answer = u"Andr\u0439 \u044F";
    } else {
        GTEST_SKIP() << "code page " << GetACP() << " has no expectations here";
    }
    std::printf("ANSI code page %u\n", GetACP());
    Connected();
    plugin.SetCallState(1, "\xC0\xE9\x80");
    std::vector<Utterance> spoken = RingFor(1);
    ASSERT_FALSE(spoken.empty());
    EXPECT_EQ(Printable(From(number)), Printable(spoken[0].text)) << "code page " << GetACP();

    plugin.SetGetNumberDescriptionCallback(&Recorder::Lookup);
    Recorder::Get().SetLookupScript({0, std::string("Andr\xE9 \xFF\0", 8)});
    spoken = RingFor(1);
    ASSERT_FALSE(spoken.empty());
    EXPECT_EQ(Printable(From(answer)), Printable(spoken[0].text)) << "code page " << GetACP();
}

TEST_F(Ringing, LogLinesOfARing)
{
    Connected();
    FakeSapi::SetSpeakTime(30);
    plugin.SetCallState(1, "201");
    const std::vector<Utterance> spoken = RingFor(3);
    // Ring 0 returns only after the worker's last line.
    const std::vector<LogLine> lines = Recorder::Get().Lines();
    ASSERT_GE(lines.size(), 2u + 1 + spoken.size() + 1);
    EXPECT_EQ(kCreated, lines[2].text);
    EXPECT_EQ(GetCurrentThreadId(), lines[2].thread);
    const DWORD worker = spoken[0].thread;
    for (std::size_t i = 0; i < spoken.size(); ++i) {
        SCOPED_TRACE(i);
        const LogLine &line = lines[3 + i];
        EXPECT_EQ(kSpeaking, line.text);
        EXPECT_EQ(worker, line.thread);
        EXPECT_EQ(worker, spoken[i].thread);
        EXPECT_LE(line.at, spoken[i].started) << "the line comes before its utterance";
        EXPECT_EQ(From(u"201"), spoken[i].text);
    }
    EXPECT_EQ(kComDone, lines[3 + spoken.size()].text);
    EXPECT_EQ(worker, lines[3 + spoken.size()].thread);
    EXPECT_EQ(4 + spoken.size(), lines.size());
    for (const LogLine &line : lines) {
        EXPECT_EQ(kCookie, line.cookie);
    }
}

TEST_F(Ringing, RepeatsWithAPauseOfAboutATenthOfASecond)
{
    Connected();
    FakeSapi::SetSpeakTime(50);
    plugin.SetCallState(1, "201");
    const std::vector<Utterance> spoken = RingFor(4);
    ASSERT_GE(spoken.size(), 4u);
    for (std::size_t i = 0; i + 1 < spoken.size(); ++i) {
        SCOPED_TRACE(i);
        const double pause = MsBetween(spoken[i].ended, spoken[i + 1].started);
        EXPECT_GE(pause, 85.0);
        EXPECT_LT(pause, 1000.0);
    }
}

TEST_F(Ringing, TwoRingsStartOneWorkerAndALaterRingSpeaksAtOnce)
{
    Connected();
    plugin.SetCallState(1, "201");
    plugin.Ring(1);
    plugin.Ring(1);
    ASSERT_TRUE(FakeSapi::WaitForUtterances(3));
    plugin.Ring(0);
    std::vector<Utterance> spoken = FakeSapi::Utterances();
    for (const Utterance &u : spoken) {
        EXPECT_EQ(spoken[0].thread, u.thread);
    }
    EXPECT_EQ(1, Count(Texts(), kCreated));
    EXPECT_EQ(1, Count(Texts(), kComDone));

    // callState is still non-zero from this call: the next ring does not wait.
    const Clock::time_point ring = Clock::now();
    const std::vector<Utterance> next = RingFor(1);
    ASSERT_FALSE(next.empty());
    EXPECT_LT(MsBetween(ring, next[0].started), 700.0);
    EXPECT_EQ(2, Count(Texts(), kCreated));
}

TEST_F(Ringing, RingBeforeAnyCallStateWaitsAboutOneSecondThenSpeaks)
{
    Connected();
    const Clock::time_point ring = Clock::now();
    plugin.Ring(1);
    ASSERT_TRUE(FakeSapi::WaitForUtterances(1, 8000));
    plugin.Ring(0);
    const Utterance first = FakeSapi::Utterances()[0];
    EXPECT_GE(MsBetween(ring, first.started), 800.0);
    EXPECT_LT(MsBetween(FirstLineAt(kCreated), first.started), kCallStateWaitMaxMs)
        << "the call-state wait lasted far over a second";
    EXPECT_EQ(Printable(kNobody), Printable(first.text));
}

TEST_F(Ringing, ZeroCallStateWaitsThenSpeaksTheNumberItHas)
{
    Connected();
    plugin.SetCallState(0, "201");
    const Clock::time_point ring = Clock::now();
    plugin.Ring(1);
    ASSERT_TRUE(FakeSapi::WaitForUtterances(1, 8000));
    plugin.Ring(0);
    const Utterance first = FakeSapi::Utterances()[0];
    EXPECT_GE(MsBetween(ring, first.started), 800.0);
    EXPECT_EQ(Printable(From(u"201")), Printable(first.text));
}

TEST_F(Ringing, CallStateArrivingLateIsSpokenSoonAfterItArrives)
{
    Connected();
    const Clock::time_point ring = Clock::now();
    plugin.Ring(1);
    Sleep(300);
    const Clock::time_point state = Clock::now();
    plugin.SetCallState(1, "201");
    ASSERT_TRUE(FakeSapi::WaitForUtterances(1));
    plugin.Ring(0);
    const Utterance first = FakeSapi::Utterances()[0];
    EXPECT_GE(MsBetween(state, first.started), 0.0);
    EXPECT_LT(MsBetween(state, first.started), 600.0);
    EXPECT_LT(MsBetween(ring, first.started), 1500.0);
    EXPECT_EQ(Printable(From(u"201")), Printable(first.text));
}

TEST_F(Ringing, StopWaitsForTheUtteranceAndItsPause)
{
    FakeSapi::KeepSpeakingThreads();
    // Several stops, each given as an utterance begins, with utterances of
    // different lengths: a stop that notices the end late by a fixed step
    // misses the bound on most of them, wherever its steps fall.
    Connected();
    plugin.SetCallState(1, "201");
    for (const DWORD speaking : {130, 200, 270, 340, 410, 480}) {
        SCOPED_TRACE(std::to_string(speaking) + " ms utterance");
        FakeSapi::SetSpeakTime(speaking);
        const std::size_t before = FakeSapi::Utterances().size();
        plugin.Ring(1);
        ASSERT_TRUE(FakeSapi::WaitForUtterances(before + 1));
        plugin.Ring(0);
        const Clock::time_point returned = Clock::now();
        const std::vector<Utterance> spoken = FakeSapi::Utterances();
        ASSERT_EQ(before + 1, spoken.size()) << "a pass began after Ring 0";
        ASSERT_NE(Clock::time_point{}, spoken.back().ended) << "Ring 0 returned mid-utterance";
        const double after = MsBetween(spoken.back().ended, returned);
        EXPECT_GE(after, kPauseMs - 15.0) << "Ring 0 returned before the pause was over";
        EXPECT_LT(after, kPauseMs + kStopMarginMs) << "Ring 0 returned long after the pause";
        EXPECT_EQ(kComDone, Texts().back());
    }

    // Stopped is stopped: nothing more is spoken.
    ASSERT_TRUE(FakeSapi::WaitForSpeakingThreadsToEnd(5000));
    EXPECT_EQ(6u, FakeSapi::Utterances().size());
}

TEST_F(Ringing, ANewNumberIsHeardOnTheNextPass)
{
    Connected();
    plugin.SetGetNumberDescriptionCallback(&Recorder::Lookup);
    Recorder::Get().SetLookupScript({1, ""});
    FakeSapi::SetSpeakTime(150);
    plugin.SetCallState(1, "201");
    plugin.Ring(1);
    ASSERT_TRUE(FakeSapi::WaitForUtterances(1));
    plugin.SetCallState(1, "42");
    ASSERT_TRUE(FakeSapi::WaitForUtterances(3));
    plugin.Ring(0);
    const std::vector<Utterance> spoken = FakeSapi::Utterances();
    EXPECT_EQ(Printable(From(u"201")), Printable(spoken[0].text));
    for (std::size_t i = 1; i < spoken.size(); ++i) {
        EXPECT_EQ(Printable(From(u"42")), Printable(spoken[i].text)) << i;
    }
    // The lookup is asked afresh on every pass.
    const std::vector<LookupCall> lookups = Recorder::Get().Lookups();
    ASSERT_EQ(spoken.size(), lookups.size());
    EXPECT_EQ("201", lookups[0].number);
    EXPECT_EQ("42", lookups[1].number);
}

TEST_F(Ringing, SetCallStateWithNullTextRecordsAnEmptyNumber)
{
    Connected();
    plugin.SetCallState(1, "201");
    EXPECT_EQ(0, plugin.SetCallState(1, nullptr));
    const std::vector<Utterance> spoken = RingFor(1);
    ASSERT_FALSE(spoken.empty());
    EXPECT_EQ(Printable(kNobody), Printable(spoken[0].text));
}

struct FailureCase {
    std::deque<HRESULT> results;
    const char *line;
};

TEST_F(Ringing, SpeakFailureReleasesTheVoiceAndLeavesTheRingSpent)
{
    const FailureCase cases[] = {
        {{E_FAIL}, "Couldn't speak with voice, rc = -2147467259 = 0x80004005.\n\n"},
        {{S_OK, S_OK, E_ACCESSDENIED},
         "Couldn't speak with voice, rc = -2147024891 = 0x80070005.\n\n"},
        {{S_FALSE}, "Couldn't speak with voice, rc = 1 = 0x00000001.\n\n"},
    };
    RegisterHost();
    plugin.SetCallState(1, "201");
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.line);
        Recorder::Get().Reset();
        FakeSapi::Reset();
        ASSERT_EQ(0, plugin.Connect());
        FakeSapi::ScriptSpeakResults(c.results);
        plugin.Ring(1);
        ASSERT_TRUE(Recorder::Get().WaitForLine(kComDone));
        EXPECT_EQ(0, FakeSapi::OutstandingReferences()) << "the voice was not released";
        std::vector<std::string> expected = {"Tolvane: Voice created.\n", kCreated};
        for (std::size_t i = 0; i < c.results.size(); ++i) {
            expected.push_back(kSpeaking);
        }
        expected.push_back(c.line);
        expected.push_back(kComDone);
        EXPECT_EQ(expected, Texts());
        EXPECT_EQ(c.results.size(), FakeSapi::Utterances().size());

        // Spent: another Ring 1 does nothing at all.
        plugin.Ring(1);
        Sleep(300);
        EXPECT_EQ(expected, Texts());
        EXPECT_EQ(c.results.size(), FakeSapi::Utterances().size());
        // Ring 0 returns at once; Disconnect has nothing to release.
        const Clock::time_point stop = Clock::now();
        plugin.Ring(0);
        EXPECT_LT(MsBetween(stop, Clock::now()), 500.0);
        EXPECT_EQ(0, plugin.Disconnect());
        EXPECT_EQ(expected, Texts());
    }
    // Only a new Connect brings speech back.
    Recorder::Get().Reset();
    ASSERT_EQ(0, plugin.Connect());
    const std::vector<Utterance> spoken = RingFor(2);
    EXPECT_GE(spoken.size(), 2u);
    EXPECT_EQ("Tolvane: Voice created.\n", Texts().front());
    EXPECT_EQ(kCreated, Texts()[1]);
}

// The speak failure's line goes through the registration the host has made
// by then: registered again (a new log, a new cookie), the next failure's
// line goes to the new log with the new cookie; registered only after a
// failure, the failures after the registration are logged.
TEST_F(Ringing, SpeakFailureLinesGoToTheLogRegisteredAtTheTime)
{
    const std::string failure = "Couldn't speak with voice, rc = -2147467259 = 0x80004005.\n\n";
    constexpr uint32_t kNewCookie = 0x5EED0002u;
    for (const bool registeredFirst : {true, false}) {
        SCOPED_TRACE(registeredFirst ? "registered again" : "first registered after a failure");
        if (!registeredFirst) {
            // A module freshly loaded: nothing has been logged through it.
            UnloadPlugin();
            ASSERT_TRUE(WaitUntilUnmapped(5000));
            LoadPlugin();
        }
        Recorder::Get().Reset();
        FakeSapi::Reset();
        if (registeredFirst) {
            RegisterHost();
        }
        plugin.SetCallState(1, "201");
        for (int round = 0; round < 2; ++round) {
            ASSERT_EQ(0, plugin.Connect());
            FakeSapi::ScriptSpeakResults({E_FAIL});
            const std::size_t before = FakeSapi::Utterances().size();
            plugin.Ring(1);
            ASSERT_TRUE(FakeSapi::WaitForUtterances(before + 1));
            plugin.Ring(0);  // returns once the worker has reported the failure
            if (round == 0) {
                plugin.SetCallbacks(kNewCookie, &Recorder::OtherLog, &Recorder::OnConnect,
                                    &Recorder::OnKey);
            }
        }
        std::vector<LogLine> failures;
        for (const LogLine &line : Recorder::Get().Lines()) {
            if (line.text == failure) {
                failures.push_back(line);
            }
        }
        ASSERT_EQ(registeredFirst ? 2u : 1u, failures.size());
        EXPECT_EQ(1, failures.back().sink) << "the second failure went to the replaced log";
        EXPECT_EQ(kNewCookie, failures.back().cookie);
        if (registeredFirst) {
            EXPECT_EQ(0, failures.front().sink);
            EXPECT_EQ(kCookie, failures.front().cookie);
        }
    }
}

TEST_F(Ringing, WithoutAVoiceTheWorkerEndsWithoutSpeaking)
{
    RegisterHost();
    // callState 0: the worker waits its second first.
    Clock::time_point ring = Clock::now();
    plugin.Ring(1);
    ASSERT_TRUE(Recorder::Get().WaitForLine(kComDone, 1, 8000));
    EXPECT_GE(MsBetween(ring, Recorder::Get().Lines().back().at), 800.0);
    EXPECT_LT(MsBetween(FirstLineAt(kCreated), Recorder::Get().Lines().back().at),
              kCallStateWaitMaxMs)
        << "the call-state wait lasted far over a second";
    plugin.Ring(0);

    // callState set: it ends at once.
    plugin.SetCallState(1, "201");
    ring = Clock::now();
    plugin.Ring(1);
    ASSERT_TRUE(Recorder::Get().WaitForLine(kComDone, 2, 8000));
    EXPECT_LT(MsBetween(ring, Recorder::Get().Lines().back().at), 700.0);
    const Clock::time_point stop = Clock::now();
    plugin.Ring(0);
    EXPECT_LT(MsBetween(stop, Clock::now()), 500.0);

    // A failed Connect leaves no voice either.
    FakeSapi::SetCreateResult(E_FAIL);
    EXPECT_EQ(1, plugin.Connect());
    plugin.Ring(1);
    ASSERT_TRUE(Recorder::Get().WaitForLine(kComDone, 3, 8000));
    plugin.Ring(0);

    EXPECT_EQ((std::vector<std::string>{"Phone DLL for TQ58 loaded\n", kCreated, kComDone, kCreated,
                                        kComDone, "Tolvane: Couldn't create voice.\n", kCreated,
                                        kComDone}),
              Texts());
    EXPECT_TRUE(FakeSapi::Utterances().empty());
}

TEST_F(Ringing, DisconnectWhileRingingStopsTheRingingFirst)
{
    Connected();
    FakeSapi::SetSpeakTime(200);
    plugin.SetCallState(1, "201");
    plugin.Ring(1);
    ASSERT_TRUE(FakeSapi::WaitForUtterances(1));
    EXPECT_EQ(0, plugin.Disconnect());
    EXPECT_EQ(0, FakeSapi::OutstandingReferences());
    const std::vector<std::string> texts = Texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(kComDone, texts[texts.size() - 2]);
    EXPECT_EQ("Tolvane: Voice released.", texts.back());
    const Clock::time_point released = FakeSapi::LastReleaseTime();
    for (const Utterance &u : FakeSapi::Utterances()) {
        EXPECT_LE(u.ended, released) << "spoken with a released voice";
    }
    Sleep(300);
    EXPECT_EQ(texts, Texts());
    const Clock::time_point stop = Clock::now();
    plugin.Ring(0);
    EXPECT_LT(MsBetween(stop, Clock::now()), 500.0);
}

// The host unloads the plug-in as soon as Ring 0 has returned, while the
// worker on the speak-failure path is still finishing (in the host's log
// callback, after it has marked itself done).
TEST_F(Ringing, UnloadRightAfterStopOnTheSpeakFailurePath)
{
    Connected();
    std::atomic<bool> entered{false};
    std::atomic<bool> mappedInside{false};
    std::atomic<bool> left{false};
    Recorder::Get().SetLogHook([&](const std::string &text) {
        if (text == kComDone) {
            entered = true;
            Sleep(500);
            mappedInside = PluginMapped();
            left = true;
        }
    });
    FakeSapi::ScriptSpeakResults({E_FAIL});
    plugin.SetCallState(1, "201");
    plugin.Ring(1);
    for (int i = 0; i < 500 && !entered; ++i) {
        Sleep(10);
    }
    ASSERT_TRUE(entered);
    const Clock::time_point stop = Clock::now();
    plugin.Ring(0);
    EXPECT_LT(MsBetween(stop, Clock::now()), 300.0) << "Ring 0 should find the worker done";
    UnloadPlugin();
    EXPECT_FALSE(left) << "the worker finished too early for this test to mean anything";
    EXPECT_TRUE(PluginMapped()) << "the running worker does not keep the module loaded";
    EXPECT_TRUE(WaitUntilUnmapped(5000)) << "the worker's module reference was never given back";
    EXPECT_TRUE(left);
    EXPECT_TRUE(mappedInside);
    EXPECT_EQ(kComDone, Texts().back());
    EXPECT_EQ(0, FakeSapi::OutstandingReferences());
    Recorder::Get().SetLogHook(nullptr);
}

// The value of the next kernel handle this process gets: it grows when
// handles leak (Wine's GetProcessHandleCount reports 0).
uintptr_t NextHandleValue()
{
    HANDLE probe = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    CloseHandle(probe);
    return reinterpret_cast<uintptr_t>(probe);
}

TEST_F(Ringing, RingCyclesKeepNoHandlesAndNoThreads)
{
    FakeSapi::KeepSpeakingThreads();
    Connected();
    plugin.SetCallState(1, "201");
    RingFor(1);  // first use: whatever the runtime sets up once
    // Only workers start threads here: every one that spoke is waited for,
    // each before the next ring.
    ASSERT_TRUE(FakeSapi::WaitForSpeakingThreadsToEnd(5000));
    const uintptr_t before = NextHandleValue();
    const int threads = ThreadsOfThisProcess();
    for (int cycle = 0; cycle < 25; ++cycle) {
        RingFor(1);
        ASSERT_TRUE(FakeSapi::WaitForSpeakingThreadsToEnd(5000)) << "cycle " << cycle;
    }
    EXPECT_LE(NextHandleValue(), before + 4 * 4) << "kernel handles leak per ring";
    EXPECT_EQ(threads, ThreadsOfThisProcess()) << "workers outlive their ring";
    EXPECT_EQ(26, Count(Texts(), kCreated));
    EXPECT_EQ(26, Count(Texts(), kComDone));
    EXPECT_EQ(1, FakeSapi::OutstandingReferences());
}

HANDLE WINAPI FailingCreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID,
                                  DWORD, LPDWORD)
{
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

TEST_F(Ringing, ThreadCreationFailingIsLoggedAndTheNextRingTriesAgain)
{
    Connected();
    plugin.SetCallState(1, "201");
    {
        ImportPatch patch(plugin.module, "KERNEL32.dll", "CreateThread",
                          reinterpret_cast<const void *>(&FailingCreateThread));
        ASSERT_TRUE(patch.Applied());
        plugin.Ring(1);
        plugin.Ring(1);  // back to idle after a failure: tries again
        const Clock::time_point stop = Clock::now();
        plugin.Ring(0);
        EXPECT_LT(MsBetween(stop, Clock::now()), 300.0);
    }
    EXPECT_EQ((std::vector<std::string>{"Phone DLL for TQ58 loaded\n", "Tolvane: Voice created.\n",
                                        "Failed to create ring thread.",
                                        "Failed to create ring thread."}),
              Texts());
    EXPECT_TRUE(FakeSapi::Utterances().empty());
    const std::vector<Utterance> spoken = RingFor(1);
    EXPECT_FALSE(spoken.empty());
    EXPECT_EQ(kCreated, Texts()[4]);
}

HRESULT WINAPI FailingCoInitializeEx(LPVOID, DWORD)
{
    return RPC_E_CHANGED_MODE;
}

TEST_F(Ringing, ComApartmentNotJoinableEndsTheRingSpent)
{
    Connected();
    plugin.SetCallState(1, "201");
    {
        ImportPatch patch(plugin.module, "ole32.dll", "CoInitializeEx",
                          reinterpret_cast<const void *>(&FailingCoInitializeEx));
        ASSERT_TRUE(patch.Applied());
        plugin.Ring(1);
        ASSERT_TRUE(Recorder::Get().WaitForLine("Tolvane: Couldn't initialize COM.\n"));
        plugin.Ring(1);  // spent: does nothing
        Sleep(300);
        const Clock::time_point stop = Clock::now();
        plugin.Ring(0);
        EXPECT_LT(MsBetween(stop, Clock::now()), 300.0);
    }
    EXPECT_EQ((std::vector<std::string>{"Phone DLL for TQ58 loaded\n", "Tolvane: Voice created.\n",
                                        kCreated, "Tolvane: Couldn't initialize COM.\n"}),
              Texts());
    EXPECT_TRUE(FakeSapi::Utterances().empty());
    EXPECT_EQ(1, FakeSapi::OutstandingReferences()) << "the voice is still held";
    const std::vector<Utterance> spoken = RingFor(1);
    EXPECT_FALSE(spoken.empty());
}

TEST_F(Ringing, SlowHostLogLosesNothing)
{
    Connected();
    std::atomic<int> stalls{0};
    Recorder::Get().SetLogHook([&](const std::string &text) {
        if (text == kSpeaking && stalls++ == 0) {
            Sleep(1000);
        }
    });
    plugin.SetCallState(1, "201");
    const std::vector<Utterance> spoken = RingFor(2);
    Recorder::Get().SetLogHook(nullptr);
    const std::vector<std::string> texts = Texts();
    EXPECT_EQ(static_cast<int>(spoken.size()), Count(texts, kSpeaking));
    EXPECT_EQ(1, Count(texts, kCreated));
    EXPECT_EQ(kComDone, texts.back());
}

}  // namespace
}  // namespace tolvane::test
