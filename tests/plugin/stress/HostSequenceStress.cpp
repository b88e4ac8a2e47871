// Host threads driving random sequences of all thirteen entry points at once,
// in the host's order and outside it.  Each run is seeded; a failure prints
// the seed, and TOLVANE_STRESS_SEED replays the same sequences (the
// interleaving of the threads is the scheduler's).  Bounds:
// TOLVANE_STRESS_OPS operations per thread, TOLVANE_STRESS_MS per run.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "StressFixture.h"

namespace tolvane::stress {
namespace {

const std::string kNumbers[] = {"",
                                "42",
                                "201",
                                "2015",
                                "2015551",
                                std::string(300, '7'),
                                "\xC3\xA9\xE9",
                                "+44 (0) 20 7946 0000"};

// Ring(0) and Disconnect wait for the worker: at most the call-state wait, an
// utterance and its pause.  Anything near this bound is a hang.
constexpr milliseconds kHang{30000};

// Fails the whole process, with the seed, when a blocking entry point has not
// returned within kHang: a hung call cannot be recovered from in-process.
class Watchdog {
public:
    explicit Watchdog(uint64_t seed, int slots) : seed_(seed), since_(slots)
    {
        for (auto &slot : since_) {
            slot.store(0);
        }
        thread_ = std::thread([this] { Watch(); });
    }
    ~Watchdog()
    {
        done_.store(true);
        thread_.join();
    }
    void Enter(int slot) { since_[slot].store(Clock::now().time_since_epoch().count()); }
    void Leave(int slot) { since_[slot].store(0); }

private:
    void Watch()
    {
        while (!done_.load()) {
            std::this_thread::sleep_for(50ms);
            const auto now = Clock::now().time_since_epoch().count();
            for (std::size_t i = 0; i < since_.size(); ++i) {
                const auto since = since_[i].load();
                if (since != 0 && Clock::duration(now - since) > kHang) {
                    std::fprintf(stderr, "host thread %zu: Ring(0)/Disconnect never returned; %s\n",
                                 i, ReplayHint(seed_).c_str());
                    std::abort();
                }
            }
        }
    }

    uint64_t seed_;
    std::vector<std::atomic<Clock::rep>> since_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

struct Bounds {
    int threads;
    uint64_t ops;
    milliseconds budget;
};

Bounds ChooseBounds(int threads, uint64_t ops)
{
    return {threads, EnvNumber("TOLVANE_STRESS_OPS", ops),
            milliseconds(EnvNumber("TOLVANE_STRESS_MS", 6000))};
}

const TolvaneGetNumberDescriptionCallback kLookups[] = {nullptr,
                                                        LookupWith(LookupFault::Answer),
                                                        LookupWith(LookupFault::FillWithoutNul),
                                                        LookupWith(LookupFault::FailWithText),
                                                        LookupWith(LookupFault::WriteNothing),
                                                        CyclingLookup()};

// A host that calls back in: from inside one callback in four, one entry
// point, on whichever thread the plug-in called it (the worker, or the host
// thread inside Ring).  Calls made from inside those calls do not call back in
// again.
class CallingBackIn {
public:
    static void Start(uint64_t seed)
    {
        seed_.store(seed);
        on_.store(true);
        SetCallBackIn(&Call);
    }
    // After Stop, no call back in is running or will start.
    static void Stop()
    {
        on_.store(false);
        WaitUntil([] { return inFlight_.load() == 0; }, kPatience);
        SetCallBackIn(nullptr);
    }
    static int Made() { return made_.load(); }

private:
    static void Call(bool lookup)
    {
        thread_local int depth = 0;
        thread_local std::mt19937_64 rng(seed_.load() ^
                                         std::hash<std::thread::id>()(std::this_thread::get_id()));
        if (depth > 0) {
            return;
        }
        ++inFlight_;
        ++depth;
        if (on_.load() && rng() % 4 == 0) {
            ++made_;
            switch (rng() % (lookup ? 6 : 8)) {
                case 0:
                    Ring(0);
                    break;
                case 1:
                    Ring(1);
                    break;
                case 2:
                    Disconnect();
                    break;
                case 3:
                    Connect();
                    break;
                case 4:
                    SetCallState(1 + static_cast<int32_t>(rng() % 3),
                                 kNumbers[rng() % std::size(kNumbers)].c_str());
                    break;
                case 5:
                    SetGetNumberDescriptionCallback(kLookups[rng() % std::size(kLookups)]);
                    break;
                case 6:
                    RegisterSink(rng() % 2 == 0);
                    break;
                default: {
                    PhoneSettings settings = {0};
                    GetPhoneSettings(&settings);
                    SetRegistrationState(1);
                    break;
                }
            }
        }
        --depth;
        --inFlight_;
    }

    static inline std::atomic<bool> on_{false};
    static inline std::atomic<uint64_t> seed_{0};
    static inline std::atomic<int> inFlight_{0};
    static inline std::atomic<int> made_{0};
};

// One host thread's random walk over the entry points.  With `faults` it also
// turns the platform's fault knobs in the middle of the run.
class Walker {
public:
    Walker(uint64_t seed, int index, Watchdog &watchdog, bool faults)
        : rng_(seed * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(index)),
          index_(index),
          watchdog_(watchdog),
          faults_(faults)
    {
    }

    // Runs until `ops` operations are done or the deadline has passed; the
    // first broken promise of an entry point is kept in `failure`.
    void Run(uint64_t ops, Clock::time_point deadline)
    {
        MarkHostThread();
        for (uint64_t i = 0; i < ops && Clock::now() < deadline && failure.empty(); ++i) {
            Step();
            // A host between two calls: long enough for a ring to reach its
            // passes, short enough for calls to overlap them.
            std::this_thread::sleep_for(std::chrono::microseconds(Pick(8000)));
        }
    }

    std::string failure;
    int ringStops = 0;

private:
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    void Check(bool ok, const char *what)
    {
        if (!ok && failure.empty()) {
            failure = what;
        }
    }

    void Blocking(const std::function<int32_t()> &call, const char *what)
    {
        watchdog_.Enter(index_);
        const int32_t result = call();
        watchdog_.Leave(index_);
        Check(result == 0, what);
    }

    void Step()
    {
        const int op = Pick(faults_ ? 100 : 92);
        if (op < 12) {
            const int32_t state = 1 + Pick(4);
            Blocking([state] { return Ring(state); }, "Ring(non-zero) returned non-zero");
        } else if (op < 20) {
            Blocking([] { return Ring(0); }, "Ring(0) returned non-zero");
            ++ringStops;
        } else if (op < 40) {
            const int32_t state = Pick(8) == 0 ? 0 : 1 + Pick(5);
            Check(SetCallState(state, kNumbers[Pick(std::size(kNumbers))].c_str()) == 0,
                  "SetCallState returned non-zero");
        } else if (op < 48) {
            const int32_t result = Connect();
            Check(result == 0 || result == 1, "Connect returned neither 0 nor 1");
        } else if (op < 50) {
            Blocking([] { return Disconnect(); }, "Disconnect returned non-zero");
        } else if (op < 58) {
            RegisterSink(Pick(2) == 0);
        } else if (op < 64) {
            SetGetNumberDescriptionCallback(kLookups[Pick(std::size(kLookups))]);
        } else if (op < 70) {
            PhoneInterfaceDescription description = {-1, -1};
            GetPhoneInterfaceDescription(&description);
            Check(description.major == 1 && description.minor == 0, "interface description");
        } else if (op < 76) {
            PhoneCapabilities *first = nullptr;
            PhoneCapabilities *second = nullptr;
            GetPhoneCapabilities(&first);
            GetPhoneCapabilities(&second);
            Check(first != nullptr && first == second && first->reserved == 0, "capabilities");
        } else if (op < 81) {
            PhoneSettings settings = {0};
            Check(GetPhoneSettings(&settings) == 0 && settings.first == 1, "GetPhoneSettings");
        } else if (op < 86) {
            PhoneSettings settings = {7};
            Check(SavePhoneSettings(&settings) == 0 && settings.first == 7, "SavePhoneSettings");
        } else if (op < 90) {
            Check(SetRegistrationState(Pick(3)) == 0, "SetRegistrationState");
        } else if (op < 91) {
            ShowSettings(nullptr);
        } else if (op < 92) {
            SomeFunction("stress");
        } else {
            TurnAKnob();
        }
    }

    // Faults of the platform, injected while other threads ring.
    void TurnAKnob()
    {
        switch (Pick(6)) {
            case 0:
                fake::SetCreateResult(Pick(2) == 0 ? static_cast<int32_t>(0x80004005u) : 0);
                break;
            case 1:
                fake::ScriptSpeakResults(
                    {0, Pick(2) == 0 ? static_cast<int32_t>(0x80045003u) : -Pick(1000)});
                break;
            case 2:
                fake::FailThreadStarts(1);
                break;
            case 3:
                fake::SetJoinResult(Pick(3) == 0 ? static_cast<int32_t>(0x80010106u) : 0);
                break;
            case 4:
                fake::SetSpeakDuration(milliseconds(Pick(6)));
                break;
            default:
                SetLogDelay(milliseconds(Pick(3) == 0 ? Pick(4) : 0));
                break;
        }
    }

    std::mt19937_64 rng_;
    int index_;
    Watchdog &watchdog_;
    bool faults_;
};

class HostSequenceStress : public StressTest {
protected:
    // Runs `threads` walkers, then ends the ringing and checks the invariants
    // that hold whatever the sequence was.
    void RunWalkers(const Bounds &bounds, bool faults, bool callBackIn = false)
    {
        const uint64_t seed = ChooseSeed();
        SCOPED_TRACE(ReplayHint(seed));
        std::printf("seed %llu, %d threads, %llu ops each, %lld ms budget\n",
                    static_cast<unsigned long long>(seed), bounds.threads,
                    static_cast<unsigned long long>(bounds.ops),
                    static_cast<long long>(bounds.budget.count()));
        const int threadsBefore = SteadyThreadCount();
        fake::SetSpeakDuration(2ms);

        std::vector<Walker> walkers;
        Watchdog watchdog(seed, bounds.threads + 1);
        for (int i = 0; i < bounds.threads; ++i) {
            walkers.emplace_back(seed, i, watchdog, faults);
        }
        if (callBackIn) {
            CallingBackIn::Start(seed);
        }
        const auto deadline = Clock::now() + bounds.budget;
        std::vector<std::thread> hosts;
        for (Walker &walker : walkers) {
            hosts.emplace_back([&walker, &bounds, deadline] { walker.Run(bounds.ops, deadline); });
        }
        for (std::thread &host : hosts) {
            host.join();
        }
        if (callBackIn) {
            CallingBackIn::Stop();
            std::printf("calls back in from the callbacks: %d\n", CallingBackIn::Made());
        }

        // The final host order: stop the ringing, release the voice.
        watchdog.Enter(bounds.threads);
        EXPECT_EQ(Ring(0), 0);
        EXPECT_EQ(Disconnect(), 0);
        watchdog.Leave(bounds.threads);
        ASSERT_TRUE(fake::WaitForWorkersToEnd(kPatience)) << "a worker never ended";
        SetLogDelay(0ms);

        for (const Walker &walker : walkers) {
            EXPECT_EQ(walker.failure, "");
        }
        CheckInvariants();
        // The watchdog is the one thread more than before the run.
        EXPECT_TRUE(WaitForThreadCount(threadsBefore + 1))
            << ProcessThreadCount() << " threads, " << threadsBefore << " before the run";
    }

    static void CheckInvariants()
    {
        const Tally tally = Snapshot();
        const fake::VoiceCounts voices = fake::Counts();
        const fake::ThreadCounts threads = fake::Threads();
        const std::size_t utterances = fake::Utterances().size();

        for (const std::string &line : tally.foreign) {
            ADD_FAILURE() << "not one of the plug-in's texts: \"" << line << "\"";
        }
        EXPECT_EQ(tally.wrongCookie, 0) << "a sink was called with another sink's cookie";
        EXPECT_EQ(tally.lookupOnHostThread, 0) << "the lookup ran on a host thread";
        EXPECT_EQ(tally.lookupWrongCookie, 0);

        EXPECT_EQ(voices.misuses, 0) << "a voice was spoken with or released after its release";
        EXPECT_LE(voices.concurrentMax, 1) << "two workers were in their pass loops at once";
        EXPECT_EQ(voices.live, 0) << "the final Disconnect left a voice alive";

        // Every voice and every worker is accounted for in the log.
        EXPECT_EQ(tally.Count(kVoiceCreated), voices.created);
        EXPECT_EQ(tally.Count(kVoiceReleased) + tally.SpeakFailures(), voices.released);
        EXPECT_EQ(tally.Count(kRingThreadCreated), threads.started);
        EXPECT_EQ(tally.Count(kCouldNotJoin) + tally.Count(kUninitialized), threads.started)
            << "a worker ended without its last line";
        EXPECT_EQ(threads.joined, tally.Count(kUninitialized));
        EXPECT_EQ(threads.left, threads.joined) << "a joined apartment was not left";
        EXPECT_GE(static_cast<std::size_t>(tally.Count(kSpeaking)), utterances);
        std::printf(
            "workers %d, utterances %zu, speak failures %d, voices %d, thread failures %d\n",
            threads.started, utterances, tally.SpeakFailures(), voices.created,
            tally.Count(kRingThreadFailed));
    }
};

TEST_F(HostSequenceStress, RandomSequencesOfAllEntryPointsFromFourThreads)
{
    RunWalkers(ChooseBounds(4, 400), false);
}

TEST_F(HostSequenceStress, RandomSequencesWithPlatformFaultsInjectedMidRun)
{
    RunWalkers(ChooseBounds(4, 400), true);
}

// The same with a host that calls back in from inside its log and lookup:
// no call hangs and every invariant still holds.
TEST_F(HostSequenceStress, RandomSequencesCallingBackInFromTheCallbacks)
{
    RunWalkers(ChooseBounds(4, 400), true, /*callBackIn=*/true);
}

// One host thread keeps the host's order call after call while others call
// the functions that may come at any time; the log then follows the order
// exactly and every utterance says what the number and lookup call for.
TEST_F(HostSequenceStress, HostOrderWithAnyTimeCallsAlongside)
{
    const uint64_t seed = ChooseSeed();
    SCOPED_TRACE(ReplayHint(seed));
    std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
    std::mt19937_64 rng(seed);
    auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    const int calls = static_cast<int>(EnvNumber("TOLVANE_STRESS_CALLS", 12));

    RecordOrder(true);
    fake::SetSpeakDuration(3ms);
    std::atomic<bool> done{false};
    std::vector<std::thread> bystanders;
    for (int i = 0; i < 2; ++i) {
        bystanders.emplace_back([&done] {
            MarkHostThread();
            while (!done.load()) {
                PhoneInterfaceDescription description;
                GetPhoneInterfaceDescription(&description);
                PhoneCapabilities *capabilities = nullptr;
                GetPhoneCapabilities(&capabilities);
                PhoneSettings settings = {0};
                GetPhoneSettings(&settings);
                SavePhoneSettings(&settings);
                SetRegistrationState(1);
                std::this_thread::sleep_for(1ms);
            }
        });
    }

    std::vector<std::pair<std::string, LookupFault>> expected;  // per call
    ASSERT_EQ(Connect(), 0);
    for (int call = 0; call < calls; ++call) {
        const std::string number = kNumbers[pick(5)];
        const auto fault = static_cast<LookupFault>(pick(kLookupFaults));
        SetGetNumberDescriptionCallback(LookupWith(fault));
        const bool stateFirst = pick(2) == 0;
        if (stateFirst) {
            SetCallState(1, number.c_str());
        } else {
            SetCallState(0, "");
        }
        const std::size_t before = fake::Utterances().size();
        Ring(1);
        if (!stateFirst) {
            std::this_thread::sleep_for(milliseconds(pick(300)));
            SetCallState(1, number.c_str());
        }
        ASSERT_TRUE(WaitForUtterancesBegun(before + 1)) << "call " << call << " never spoke";
        std::this_thread::sleep_for(milliseconds(pick(250)));
        Ring(0);
        for (std::size_t i = before; i < fake::Utterances().size(); ++i) {
            EXPECT_EQ(fake::Utterances()[i].text, ExpectedText(fault, number))
                << "call " << call << ", number \"" << number << "\"";
        }
        if (pick(4) == 0) {
            Disconnect();
            ASSERT_EQ(Connect(), 0);
        }
    }
    Disconnect();
    done.store(true);
    for (std::thread &bystander : bystanders) {
        bystander.join();
    }

    // Loaded, then per connection: created, its calls, released.  Each call:
    // the thread's creation, one line per pass, its last line.
    const Tally tally = Snapshot();
    std::size_t i = 0;
    const std::vector<std::string> &order = tally.order;
    auto next = [&](const char *text) { return i < order.size() && order[i] == text && ++i; };
    int rings = 0;
    while (i < order.size()) {
        ASSERT_TRUE(next(kVoiceCreated)) << "line " << i << ": \"" << order[i] << "\"";
        while (next(kRingThreadCreated)) {
            ++rings;
            ASSERT_TRUE(next(kSpeaking)) << "ring " << rings << " spoke no pass";
            while (next(kSpeaking)) {
            }
            ASSERT_TRUE(next(kUninitialized)) << "line " << i << ": \"" << order[i] << "\"";
        }
        ASSERT_TRUE(next(kVoiceReleased)) << "line " << i << ": \"" << order[i] << "\"";
    }
    EXPECT_EQ(rings, calls);
    EXPECT_EQ(fake::Counts().misuses, 0);
    EXPECT_LE(fake::Counts().concurrentMax, 1);
    EXPECT_EQ(fake::Counts().live, 0);
}

}  // namespace
}  // namespace tolvane::stress
