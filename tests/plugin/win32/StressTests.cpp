// The real Tolvane.dll under stress: host threads driving random sequences of
// all thirteen entry points, unload and reload right after Ring 0, and long
// runs of ring cycles, Connect/Disconnect pairs and load/unload cycles
// watched for kernel handles and threads.  Seeded: a failure prints the seed,
// TOLVANE_STRESS_SEED replays it.  Counts: TOLVANE_STRESS_OPS,
// TOLVANE_LEAK_RING_CYCLES, TOLVANE_LEAK_CONNECT_PAIRS, TOLVANE_RELOAD_CYCLES.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "PluginFixture.h"
#include "tolvane/LogTexts.h"

namespace tolvane::test {
namespace {

constexpr const char *kCreated = log_text::kRingThreadCreated;
constexpr const char *kSpeaking = log_text::kSpeaking;
constexpr const char *kComDone = log_text::kComUninitialized;

const std::set<std::string> kFixedTexts = {"Phone DLL for TQ58 loaded\n",
                                           "Tolvane: Voice created.\n",
                                           "Tolvane: Couldn't create voice.\n",
                                           "Tolvane: Voice released.",
                                           kCreated,
                                           "Failed to create ring thread.",
                                           "Tolvane: Couldn't initialize COM.\n",
                                           kSpeaking,
                                           kComDone};

bool IsOwnText(const std::string &text)
{
    if (kFixedTexts.count(text) != 0) {
        return true;
    }
    int rc = 0;
    if (std::sscanf(text.c_str(), "Couldn't speak with voice, rc = %d", &rc) != 1) {
        return false;
    }
    char expected[96];
    std::snprintf(expected, sizeof expected, "Couldn't speak with voice, rc = %d = 0x%08X.\n\n", rc,
                  static_cast<unsigned>(rc));
    return text == expected;
}

unsigned long long EnvNumber(const char *name, unsigned long long fallback)
{
    const char *value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 0) : fallback;
}

unsigned long long ChooseSeed()
{
    return EnvNumber("TOLVANE_STRESS_SEED", GetTickCount() ^ (GetCurrentProcessId() << 16));
}

std::string ReplayHint(unsigned long long seed)
{
    return "replay with TOLVANE_STRESS_SEED=" + std::to_string(seed);
}

// The value of the next kernel handle this process gets: it grows when
// handles leak (Wine's GetProcessHandleCount reports 0).
uintptr_t NextHandleValue()
{
    HANDLE probe = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    CloseHandle(probe);
    return reinterpret_cast<uintptr_t>(probe);
}

// Most utterances running at one time.
int MostAtOnce(const std::vector<Utterance> &spoken)
{
    int most = 0;
    for (const Utterance &a : spoken) {
        int overlapping = 0;
        for (const Utterance &b : spoken) {
            overlapping += b.started <= a.started && a.started < b.ended ? 1 : 0;
        }
        most = std::max(most, overlapping);
    }
    return most;
}

class DllStress : public PluginFixture {
protected:
    // Three host threads in random sequences of all entry points, then the
    // invariants that hold whatever the sequence was.
    void RandomSequences(bool callBackIn);

    void CheckLog()
    {
        for (const LogLine &line : Recorder::Get().Lines()) {
            EXPECT_TRUE(IsOwnText(line.text)) << "not one of the plug-in's texts: " << line.text;
            EXPECT_EQ(kCookie, line.cookie);
        }
    }

    int Count(const std::string &text)
    {
        const std::vector<std::string> texts = Texts();
        return static_cast<int>(std::count(texts.begin(), texts.end(), text));
    }
};

// A host that calls back in: from inside one log line or lookup in four, one
// entry point, on whichever thread the DLL called it.  Calls made from inside
// those calls do not call back in again.
class CallingBackIn {
public:
    CallingBackIn(Plugin &plugin, unsigned long long seed) : plugin_(plugin), seed_(seed)
    {
        Recorder::Get().SetLineHook([this](const std::string &) { Call(false); });
        Recorder::Get().SetLookupHook([this] { Call(true); });
    }
    // Afterwards no call back in is running or will start.
    ~CallingBackIn()
    {
        on_.store(false);
        while (inFlight_.load() != 0) {
            Sleep(1);
        }
        Recorder::Get().SetLineHook(nullptr);
        Recorder::Get().SetLookupHook(nullptr);
    }
    int Made() const { return made_.load(); }

private:
    void Call(bool lookup)
    {
        thread_local int depth = 0;
        if (depth > 0) {
            return;
        }
        ++inFlight_;
        ++depth;
        const unsigned long long draw =
            (seed_ ^ (static_cast<unsigned long long>(GetCurrentThreadId()) << 32)) +
            static_cast<unsigned long long>(calls_.fetch_add(1)) * 0x9E3779B97F4A7C15ull;
        std::mt19937_64 rng(draw);
        if (on_.load() && rng() % 4 == 0) {
            ++made_;
            switch (rng() % (lookup ? 5 : 7)) {
                case 0:
                    plugin_.Ring(0);
                    break;
                case 1:
                    plugin_.Ring(1);
                    break;
                case 2:
                    plugin_.Disconnect();
                    break;
                case 3:
                    plugin_.Connect();
                    break;
                case 4:
                    plugin_.SetCallState(1, rng() % 2 == 0 ? "201" : "2015551");
                    break;
                case 5:
                    plugin_.SetCallbacks(kCookie, Recorder::Log, Recorder::OnConnect,
                                         Recorder::OnKey);
                    break;
                default: {
                    PhoneSettings settings = {0};
                    plugin_.GetPhoneSettings(&settings);
                    break;
                }
            }
        }
        --depth;
        --inFlight_;
    }

    Plugin &plugin_;
    const unsigned long long seed_;
    std::atomic<bool> on_{true};
    std::atomic<int> inFlight_{0};
    std::atomic<int> made_{0};
    std::atomic<unsigned> calls_{0};
};

TEST_F(DllStress, RandomSequencesOfAllEntryPointsFromThreeThreads)
{
    RandomSequences(/*callBackIn=*/false);
}

TEST_F(DllStress, RandomSequencesCallingBackInFromTheCallbacks)
{
    RandomSequences(/*callBackIn=*/true);
}

void DllStress::RandomSequences(bool callBackIn)
{
    const unsigned long long seed = ChooseSeed();
    SCOPED_TRACE(ReplayHint(seed));
    std::printf("seed %llu\n", seed);
    const unsigned long long ops = EnvNumber("TOLVANE_STRESS_OPS", 250);
    RegisterHost();
    FakeSapi::SetSpeakTime(2);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(8);
    std::atomic<int> longestStopMs{0};

    auto walk = [&](int index) {
        std::mt19937_64 rng(seed * 0x9E3779B97F4A7C15ull + static_cast<unsigned>(index));
        auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
        const char *numbers[] = {"", "42", "201", "2015551", "\xE9\xE8", "+44 20 7946 0000"};
        for (unsigned long long i = 0; i < ops && Clock::now() < deadline; ++i) {
            const int op = pick(100);
            if (op < 12) {
                plugin.Ring(1 + pick(3));
            } else if (op < 20) {
                const Clock::time_point before = Clock::now();
                EXPECT_EQ(0, plugin.Ring(0));
                const int took = static_cast<int>(MsBetween(before, Clock::now()));
                int longest = longestStopMs.load();
                while (took > longest && !longestStopMs.compare_exchange_weak(longest, took)) {
                }
            } else if (op < 40) {
                plugin.SetCallState(pick(8) == 0 ? 0 : 1, numbers[pick(6)]);
            } else if (op < 48) {
                plugin.Connect();
            } else if (op < 50) {
                EXPECT_EQ(0, plugin.Disconnect());
            } else if (op < 55) {
                plugin.SetCallbacks(kCookie, Recorder::Log, Recorder::OnConnect, Recorder::OnKey);
            } else if (op < 62) {
                plugin.SetGetNumberDescriptionCallback(pick(2) == 0 ? nullptr : Recorder::Lookup);
            } else if (op < 70) {
                PhoneInterfaceDescription description = {-1, -1};
                plugin.GetPhoneInterfaceDescription(&description);
                EXPECT_EQ(1, description.major);
            } else if (op < 76) {
                PhoneCapabilities *capabilities = nullptr;
                plugin.GetPhoneCapabilities(&capabilities);
                EXPECT_NE(nullptr, capabilities);
            } else if (op < 82) {
                PhoneSettings settings = {0};
                EXPECT_EQ(0, plugin.GetPhoneSettings(&settings));
            } else if (op < 88) {
                PhoneSettings settings = {0};
                EXPECT_EQ(0, plugin.SavePhoneSettings(&settings));
            } else if (op < 92) {
                EXPECT_EQ(0, plugin.SetRegistrationState(pick(2)));
            } else if (op < 94) {
                plugin.ShowSettings(nullptr);
            } else if (op < 96) {
                plugin.SomeFunction("stress");
            } else {
                FakeSapi::ScriptSpeakResults({S_OK, pick(2) == 0 ? E_FAIL : S_OK});
            }
            Sleep(static_cast<DWORD>(pick(8)));
        }
    };
    auto callingBackIn = callBackIn ? std::make_unique<CallingBackIn>(plugin, seed) : nullptr;
    std::vector<std::thread> hosts;
    for (int i = 0; i < 3; ++i) {
        hosts.emplace_back(walk, i);
    }
    for (std::thread &host : hosts) {
        host.join();
    }
    if (callingBackIn) {
        std::printf("calls back in from the callbacks: %d\n", callingBackIn->Made());
        callingBackIn.reset();
    }
    EXPECT_EQ(0, plugin.Ring(0));
    EXPECT_EQ(0, plugin.Disconnect());
    // A worker may log its last line after Ring 0 has returned (on the
    // speak-failure path): wait for every worker's last line.
    EXPECT_TRUE(Recorder::Get().WaitFor([](const std::vector<LogLine> &lines) {
        int created = 0;
        int ended = 0;
        for (const LogLine &line : lines) {
            created += line.text == kCreated ? 1 : 0;
            ended +=
                line.text == kComDone || line.text == "Tolvane: Couldn't initialize COM.\n" ? 1 : 0;
        }
        return ended >= created;
    })) << "a worker never logged its last line";

    const std::vector<Utterance> spoken = FakeSapi::Utterances();
    std::printf("%zu utterances, %d workers, longest Ring(0) %d ms\n", spoken.size(),
                Count(kCreated), longestStopMs.load());
    CheckLog();
    EXPECT_LE(MostAtOnce(spoken), 1) << "two workers were in their pass loops at once";
    EXPECT_EQ(0, FakeSapi::SpeaksAfterRelease());
    EXPECT_EQ(0, FakeSapi::OutstandingReferences());
    EXPECT_EQ(Count(kCreated), Count(kComDone) + Count("Tolvane: Couldn't initialize COM.\n"));
    EXPECT_LT(longestStopMs.load(), 5000) << "Ring(0) held its caller far too long";
}

// A host that unloads as soon as Ring 0 and Disconnect have returned, while
// the worker may still be on its last steps, and loads again: the module goes
// only once the worker is out of it, and the new instance starts fresh.
//
// Every load and unload of the DLL costs a few kernel handles that its
// statically linked threads runtime takes for each host thread calling in and
// never gives back (a bare LoadLibrary/FreeLibrary of any DLL linked this way
// shows it).  That cost is measured first; three rings per load must add no
// more than a small constant per load on top, so a leak per ring or per
// utterance still shows.
TEST_F(DllStress, UnloadAndReloadRightAfterRingZero)
{
    const int cycles = static_cast<int>(EnvNumber("TOLVANE_RELOAD_CYCLES", 20));
    const uintptr_t bareStart = NextHandleValue();
    for (int cycle = 0; cycle < cycles; ++cycle) {
        UnloadPlugin();
        ASSERT_TRUE(WaitUntilUnmapped(5000));
        LoadPlugin();
    }
    const long bare = static_cast<long>(NextHandleValue() - bareStart) / 4;

    const uintptr_t start = NextHandleValue();
    for (int cycle = 0; cycle < cycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        RegisterHost();
        ASSERT_EQ(0, plugin.Connect());
        plugin.SetCallState(1, "201");
        for (int ring = 0; ring < 3; ++ring) {
            const std::size_t before = FakeSapi::Utterances().size();
            plugin.Ring(1);
            ASSERT_TRUE(FakeSapi::WaitForUtterances(before + 2));
            plugin.Ring(0);
        }
        plugin.Disconnect();
        UnloadPlugin();
        ASSERT_TRUE(WaitUntilUnmapped(5000)) << "the worker kept the module";
        CheckLog();
        EXPECT_EQ(kComDone, Recorder::Get().Texts().end()[-2]);
        Recorder::Get().Reset();
        LoadPlugin();
        // A fresh instance: Idle, no voice held, nothing logged before
        // SetCallbacks.
        const Clock::time_point stop = Clock::now();
        plugin.Ring(0);
        EXPECT_LT(MsBetween(stop, Clock::now()), 300.0);
        EXPECT_EQ(0, plugin.Disconnect());
        EXPECT_TRUE(Recorder::Get().Lines().empty());
    }
    const long rung = static_cast<long>(NextHandleValue() - start) / 4;
    std::printf("%d loads: %ld handles kept by bare loads, %ld by loads with three rings each\n",
                cycles, bare, rung);
    EXPECT_LE(rung, bare + 2L * cycles + 4) << "handles leak per ring or per utterance";
    EXPECT_EQ(0, FakeSapi::SpeaksAfterRelease());
    EXPECT_EQ(0, FakeSapi::OutstandingReferences());
}

TEST_F(DllStress, LongRunsKeepNoHandlesAndNoThreads)
{
    const int ringCycles = static_cast<int>(EnvNumber("TOLVANE_LEAK_RING_CYCLES", 150));
    const int pairs = static_cast<int>(EnvNumber("TOLVANE_LEAK_CONNECT_PAIRS", 1000));
    RegisterHost();
    FakeSapi::KeepSpeakingThreads();
    ASSERT_EQ(0, plugin.Connect());
    plugin.SetCallState(1, "201");
    plugin.Ring(1);  // first use: whatever the runtime sets up once
    ASSERT_TRUE(FakeSapi::WaitForUtterances(1));
    plugin.Ring(0);
    // Only workers start threads here: every one that spoke is waited for,
    // each before the next, so that no more than one handle of ours is open
    // while the plug-in's are counted.
    ASSERT_TRUE(FakeSapi::WaitForSpeakingThreadsToEnd(5000));
    const uintptr_t handles = NextHandleValue();
    const int threads = ThreadsOfThisProcess();

    for (int cycle = 0; cycle < ringCycles; ++cycle) {
        const std::size_t before = FakeSapi::Utterances().size();
        plugin.Ring(1);
        ASSERT_TRUE(FakeSapi::WaitForUtterances(before + 1)) << "cycle " << cycle;
        plugin.Ring(0);
        ASSERT_TRUE(FakeSapi::WaitForSpeakingThreadsToEnd(10000)) << "cycle " << cycle;
    }
    ASSERT_EQ(0, plugin.Disconnect());
    for (int pair = 0; pair < pairs; ++pair) {
        ASSERT_EQ(0, plugin.Connect());
        ASSERT_EQ(0, plugin.Disconnect());
    }
    ASSERT_TRUE(FakeSapi::WaitForSpeakingThreadsToEnd(10000));
    const uintptr_t handlesAfter = NextHandleValue();
    std::printf("%d ring cycles, %d connect pairs: next handle %#lx -> %#lx, threads %d -> %d\n",
                ringCycles, pairs, static_cast<unsigned long>(handles),
                static_cast<unsigned long>(handlesAfter), threads, ThreadsOfThisProcess());
    EXPECT_LE(handlesAfter, handles + 4 * 4) << "kernel handles leak";
    EXPECT_EQ(threads, ThreadsOfThisProcess()) << "workers outlive their ring";
    EXPECT_EQ(0, FakeSapi::OutstandingReferences());
    EXPECT_EQ(ringCycles + 1, Count(kCreated));
    EXPECT_EQ(ringCycles + 1, Count(kComDone));
    CheckLog();
}

}  // namespace
}  // namespace tolvane::test
