// Long runs of ring cycles and Connect/Disconnect pairs: no thread, voice or
// heap is left behind.  The counts are adjustable so a CI run stays short:
//   TOLVANE_LEAK_RING_CYCLES    Ring(1), one short utterance, Ring(0); each
//                               takes at least the 100 ms pause
//   TOLVANE_LEAK_QUICK_CYCLES   Ring(1), Ring(0) without a voice held
//   TOLVANE_LEAK_CONNECT_PAIRS  Connect, Disconnect
// Heap leaks are LeakSanitizer's (native-asan) and valgrind's business; the
// plain build also compares the heap in use before and after.
#include <malloc.h>

#include <cstdio>

#include "StressFixture.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOLVANE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TOLVANE_SANITIZED 1
#endif
#endif

namespace tolvane::stress {
namespace {

// What the fake records per utterance is dropped between batches, so only
// the plug-in's own allocations could make the heap grow.
constexpr uint64_t kBatch = 50;
// Allocator slack that is not a leak: bins and arenas settling.
constexpr long long kHeapSlack = 64 * 1024;

long long HeapInUse()
{
#ifdef TOLVANE_SANITIZED
    return 0;
#else
    return static_cast<long long>(mallinfo2().uordblks);
#endif
}

class LeakTest : public StressTest {
protected:
    // Runs `cycles` cycles in batches, the fake's records dropped between
    // them, and checks threads and heap against the state after a warm-up.
    template <class Cycle>
    void Measure(const char *what, uint64_t cycles, Cycle cycle)
    {
        auto settle = [] {
            ASSERT_TRUE(fake::WaitForWorkersToEnd(kPatience));
            const fake::VoiceCounts voices = fake::Counts();
            EXPECT_EQ(voices.misuses, 0);
            EXPECT_LE(voices.concurrentMax, 1);
            fake::Reset();
            fake::SetSpeakDuration(1ms);
            ResetHost();
        };
        fake::SetSpeakDuration(1ms);
        for (int i = 0; i < 5; ++i) {
            cycle();
        }
        settle();
        const int threads = SteadyThreadCount();
        const long long heap = HeapInUse();

        const auto start = Clock::now();
        for (uint64_t done = 0; done < cycles && !HasFatalFailure();) {
            for (uint64_t i = 0; i < kBatch && done < cycles; ++i, ++done) {
                cycle();
            }
            const Tally tally = Snapshot();
            EXPECT_TRUE(tally.foreign.empty());
            settle();
        }
        EXPECT_TRUE(WaitForThreadCount(threads))
            << ProcessThreadCount() << " threads after, " << threads << " before";
        const long long grown = HeapInUse() - heap;
        std::printf("%s: %llu cycles in %lld ms, heap %+lld bytes, %d threads\n", what,
                    static_cast<unsigned long long>(cycles), Ms(Clock::now() - start), grown,
                    ProcessThreadCount());
        EXPECT_LT(grown, kHeapSlack) << "the heap grew over " << cycles << " cycles";
        EXPECT_EQ(fake::Threads().running, 0);
    }
};

TEST_F(LeakTest, RingCyclesWithAnUtterance)
{
    ASSERT_EQ(Connect(), 0);
    SetCallState(1, "201");
    SetGetNumberDescriptionCallback(LookupWith(LookupFault::Answer));
    Measure("ring cycles", EnvNumber("TOLVANE_LEAK_RING_CYCLES", 150), [] {
        const std::size_t before = fake::Utterances().size();
        Ring(1);
        ASSERT_TRUE(WaitForUtterancesBegun(before + 1));
        Ring(0);
    });
    EXPECT_EQ(Disconnect(), 0);
    EXPECT_EQ(fake::Counts().live, 0);
}

TEST_F(LeakTest, QuickRingCyclesWithoutAVoice)
{
    SetCallState(1, "201");
    Measure("quick ring cycles", EnvNumber("TOLVANE_LEAK_QUICK_CYCLES", 10000), [] {
        Ring(1);
        Ring(0);
    });
    const Tally tally = Snapshot();
    EXPECT_EQ(fake::Threads().started, fake::Threads().joined);
    EXPECT_EQ(tally.Count(kUninitialized), fake::Threads().started);
}

TEST_F(LeakTest, ConnectDisconnectPairs)
{
    int created = 0;
    int released = 0;
    Measure("connect/disconnect pairs", EnvNumber("TOLVANE_LEAK_CONNECT_PAIRS", 1000), [&] {
        ASSERT_EQ(Connect(), 0);
        ASSERT_EQ(Disconnect(), 0);
        created += 1;
        released += fake::Counts().live == 0;
    });
    EXPECT_EQ(created, released) << "a Disconnect left its voice alive";
    EXPECT_EQ(fake::Counts().live, 0);
}

}  // namespace
}  // namespace tolvane::stress
