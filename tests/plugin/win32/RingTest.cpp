// Announcing a call with the real Tolvane.dll and the fake system voice,
// where only this build can show it: the host's 8-bit text in the ANSI code
// page, the log registered at the time of a failure, unloading right after
// a stop, handles and threads, a slow host log.  The ring behaviours both
// builds share are in tests/plugin/RingBehaviours.h (RingTableTest.cpp).
#include <atomic>

#include "PluginFixture.h"
#include "RingBehaviours.h"

namespace tolvane::test {
namespace {

using ring::Count;
using ring::From;
using ring::kNobody;
using ring::Printable;
constexpr const char *kCreated = log_text::kRingThreadCreated;
constexpr const char *kSpeaking = log_text::kSpeaking;
constexpr const char *kComDone = log_text::kComUninitialized;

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
        plugin.SetGetNumberDescriptionCallback(c.lookup ? Recorder::Lookup : nullptr);
        Recorder::Get().SetLookupScript({c.result, c.answer});
        const std::size_t lookupsBefore = Recorder::Get().Lookups().size();
        EXPECT_EQ(0, plugin.SetCallState(1, c.number.c_str()));
        const std::vector<Utterance> spoken = RingFor(1);
        ASSERT_FALSE(spoken.empty());
        EXPECT_EQ(Printable(c.spoken), Printable(spoken[0].text));
        EXPECT_TRUE(c.spoken == spoken[0].text);
        EXPECT_EQ(0u, spoken[0].flags);
        EXPECT_FALSE(spoken[0].streamNumberRequested);
        EXPECT_NE(std::this_thread::get_id(), spoken[0].thread);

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

    plugin.SetGetNumberDescriptionCallback(Recorder::Lookup);
    Recorder::Get().SetLookupScript({0, std::string("Andr\xE9 \xFF\0", 8)});
    spoken = RingFor(1);
    ASSERT_FALSE(spoken.empty());
    EXPECT_EQ(Printable(From(answer)), Printable(spoken[0].text)) << "code page " << GetACP();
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
                plugin.SetCallbacks(kNewCookie, Recorder::OtherLog, Recorder::OnConnect,
                                    Recorder::OnKey);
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
