// tolvane-bench: how quickly the plug-in answers the host and what ringing
// costs, each figure as median and worst over --runs runs (default 100);
// CPU per second of ringing over three rings of --ring-seconds each.
//
//   start latency       Ring(1) with the call state already set, until the
//                       voice's Speak is entered
//   late-state latency  SetCallState during the worker's call-state wait,
//                       until Speak is entered
//   stop latency        Ring(0) in mid-utterance returned, minus the end of
//                       that utterance and its 100 ms pause
//   CPU per second      process CPU time over a ring of several seconds with
//                       a voice that takes 200 ms per utterance
//   ring cycle          process CPU time of one Ring(1), utterance, Ring(0)
//
// Usage: tolvane-bench [--runs N] [--ring-seconds S]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Rig.h"

namespace tolvane::bench {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Subtracted in StopRuns from the time Ring(0) takes to return, so it has to equal the plug-in's
// pause after an utterance; a difference would shift each stop figure by that amount.
constexpr auto kPause = 100ms;
// Rings measured for the CPU per second of ringing, each of several seconds.
constexpr int kCpuRings = 3;

// Keeps the fraction, so that latencies well below a millisecond still show in the three decimals
// printed.
double Ms(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Drops the plug-in's text, so that no printing of it enters the timings.
int32_t TOLVANE_CALL Quiet(uint32_t, const char *)
{
    return 0;
}

// Fills the two remaining callback slots, which share one signature; no figure depends on it.
int32_t TOLVANE_CALL Unused(uint32_t, uint32_t, uint32_t)
{
    return 0;
}

// One row of the table. Samples and target are in the same unit, and both the median and the worst
// must lie strictly below the target.
struct Figure {
    const char *name;
    const char *unit;
    std::vector<double> samples;
    double target;  // upper bound for the median and the worst; 0: none
};

// Takes a copy, since sorting must not reorder the caller's samples. An even count averages the
// middle two: 1, 2, 4, 9 gives 3; an odd count takes the middle one, and no samples give 0.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Each ...Runs method sets the speak duration and call state it needs, so none relies on what the
// one before it left. Within a run the order is fixed: Forget, Ring(1), Ring(0), then the sample
// is taken from the rig's time stamps or CPU clock. The rig is borrowed and must outlive this
// object.
class Bench {
public:
    Bench(Rig &rig, int runs, int ringSeconds) : rig_(rig), runs_(runs), ringSeconds_(ringSeconds)
    {
    }

    // False means no voice, an utterance that did not begin in time, or a Ring(0) that came back
    // too early. Missed targets are only printed and do not change the result.
    bool Run()
    {
        rig_.plugin.SetCallbacks(0xBE7C4u, &Quiet, &Unused, &Unused);
        if (rig_.plugin.Connect() != 0) {
            std::fprintf(stderr, "no voice\n");
            return false;
        }
        Figure start{"start latency", "ms", {}, 2};
        Figure cycle{"ring cycle, CPU", "ms", {}, 0};
        Figure late{"late-state latency", "ms", {}, 5};
        Figure stop{"stop latency", "ms", {}, 5};
        Figure early{"stop before utterance end + pause", "ms", {}, 0};
        Figure cpu{"CPU per second of ringing", "ms", {}, 1};
        // The first group that fails ends the chain, and no table is printed from partial samples.
        if (!StartRuns(start, cycle) || !LateStateRuns(late) || !StopRuns(stop, early) ||
            !CpuRuns(cpu)) {
            return false;
        }
        rig_.plugin.Disconnect();

        std::printf(
            "%s: %d runs of each latency and of the ring cycle, %d rings of %d s for the "
            "CPU per second of ringing\n\n",
            rig_.Describe().c_str(), runs_, kCpuRings, ringSeconds_);
        std::printf("%-36s %10s %10s %10s\n", "", "median", "worst", "target");
        bool met = true;
        // `early` is left out of the table: its samples are signed and only the smallest of them
        // matters, which is reported below.
        for (Figure *figure : {&start, &late, &stop, &cpu, &cycle}) {
            const double median = Median(figure->samples);
            // Needs at least one sample; main raises the run count to 1 or more and kCpuRings is
            // 3.
            const double worst = *std::max_element(figure->samples.begin(), figure->samples.end());
            char target[32] = "";
            if (figure->target > 0) {
                std::snprintf(target, sizeof target, "< %g", figure->target);
                // One miss is final: a median of 1.2 with a worst of 2.5 against a target of 2
                // leaves `met` false whatever the later rows give.
                met = met && median < figure->target && worst < figure->target;
            }
            std::printf("%-36s %10.3f %10.3f %10s  %s\n", figure->name, median, worst, target,
                        figure->unit);
        }
        // With a CPU clock of 10 ms steps, a cycle costing 1 ms would read 0 in nine runs and 10
        // in the tenth: the median says 0, the mean still says 1.
        double total = 0;
        for (double sample : cycle.samples) {
            total += sample;
        }
        std::printf("%-36s %10.3f %10s %10s  ms (the mean copes with a coarse CPU clock)\n",
                    "ring cycle, CPU, mean", total / static_cast<double>(cycle.samples.size()), "",
                    "");
        // A single negative sample, say -0.2 ms, means Ring(0) returned before the pause was over;
        // it prints NO and makes Run fail.
        const double earliest = *std::min_element(early.samples.begin(), early.samples.end());
        std::printf(
            "\nRing(0) never returned before the utterance and its pause: %s (earliest "
            "%+.3f ms)\n",
            earliest >= 0 ? "yes" : "NO", earliest);
        if (rig_.TargetsApply()) {
            std::printf("targets met (median and worst): %s\n", met ? "yes" : "no");
        } else {
            std::printf("targets: set for the native build, not checked here\n");
        }
        return earliest >= 0;
    }

private:
    // Waits until `count` utterances have begun.
    bool WaitFor(std::size_t count)
    {
        // One deadline for the whole wait; it does not start again with each utterance.
        const auto deadline = Clock::now() + 10s;
        while (rig_.Utterances() < count) {
            if (Clock::now() > deadline) {
                std::fprintf(stderr, "the voice was never called\n");
                return false;
            }
            // Polling lightly: the voice stamps the time itself.
            std::this_thread::sleep_for(100us);
        }
        return true;
    }

    // Each ring yields two samples: the latency up to Speak, and the CPU time from before Ring(1)
    // until Ring(0) has returned, the light polling in WaitFor included.
    bool StartRuns(Figure &start, Figure &cycle)
    {
        rig_.SetSpeakDuration(1ms);
        // Set once before the loop, so that each Ring(1) finds the state there and no wait for it
        // is measured.
        rig_.plugin.SetCallState(1, "201");
        for (int run = 0; run < runs_; ++run) {
            rig_.Forget();
            const double cpuBefore = rig_.ProcessCpuSeconds();
            const auto rung = Clock::now();
            rig_.plugin.Ring(1);
            if (!WaitFor(1)) {
                return false;
            }
            rig_.plugin.Ring(0);
            cycle.samples.push_back(std::max(0.0, rig_.ProcessCpuSeconds() - cpuBefore) * 1e3);
            // Taken from the voice's own stamp, so neither the polling interval nor the time in
            // Ring(0) lengthens it.
            start.samples.push_back(Ms(rig_.Begun(0) - rung));
        }
        return true;
    }

    bool LateStateRuns(Figure &late)
    {
        // A fixed seed gives the same series of delays in each execution, which keeps results
        // comparable.
        std::mt19937 rng(5);
        rig_.SetSpeakDuration(1ms);
        for (int run = 0; run < runs_; ++run) {
            // Clears the state the previous run left; otherwise the voice could start before
            // `stated` is taken and the latency would come out negative.
            rig_.plugin.SetCallState(0, "");
            rig_.Forget();
            rig_.plugin.Ring(1);
            // Between 20 and 299 ms, so the state arrives at varying points of the worker's wait:
            // a draw of 1000 leaves 160 and sleeps 180 ms.
            std::this_thread::sleep_for(milliseconds(20 + rng() % 280));
            const auto stated = Clock::now();
            rig_.plugin.SetCallState(1, "201");
            if (!WaitFor(1)) {
                return false;
            }
            rig_.plugin.Ring(0);
            late.samples.push_back(Ms(rig_.Begun(0) - stated));
        }
        return true;
    }

    // Stops each ring about 10 ms into a 40 ms utterance. If that utterance ends at 40 ms and
    // Ring(0) returns at 140.3 ms, the sample is 140.3 - (40 + 100) = 0.3 ms.
    bool StopRuns(Figure &stop, Figure &early)
    {
        rig_.SetSpeakDuration(40ms);
        rig_.plugin.SetCallState(1, "201");
        for (int run = 0; run < runs_; ++run) {
            rig_.Forget();
            rig_.plugin.Ring(1);
            if (!WaitFor(1)) {
                return false;
            }
            std::this_thread::sleep_for(10ms);
            rig_.plugin.Ring(0);
            const auto returned = Clock::now();
            const double late = Ms(returned - (rig_.Ended(0) + kPause));
            // An early return counts as no latency here; the signed value goes to `early`, where
            // Run looks for it.
            stop.samples.push_back(std::max(late, 0.0));
            early.samples.push_back(late);
        }
        return true;
    }

    // Sleeps through the ring rather than calling WaitFor, whose polling would add to the CPU time
    // measured.
    bool CpuRuns(Figure &cpu)
    {
        rig_.SetSpeakDuration(200ms);
        rig_.plugin.SetCallState(1, "201");
        for (int run = 0; run < kCpuRings; ++run) {
            rig_.Forget();
            const double before = rig_.ProcessCpuSeconds();
            const auto rung = Clock::now();
            rig_.plugin.Ring(1);
            std::this_thread::sleep_for(std::chrono::seconds(ringSeconds_));
            rig_.plugin.Ring(0);
            // The real length, including what Ring(0) waited: 2.6 ms of CPU over 5.2 s gives 0.5
            // ms per second, where dividing by the nominal 5 s would overstate it.
            const double seconds = std::chrono::duration<double>(Clock::now() - rung).count();
            cpu.samples.push_back(std::max(0.0, rig_.ProcessCpuSeconds() - before) * 1e3 / seconds);
        }
        return true;
    }

    Rig &rig_;
    int runs_;
    int ringSeconds_;
};

}  // namespace
}  // namespace tolvane::bench

// Exits with 2 for a bad command line, 1 when there is no rig or Run fails, and 0 otherwise.
int main(int argc, char **argv)
{
    int runs = 100;
    int ringSeconds = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            // Text that is no number reads as 0 and is raised to 1, so the sample lists are not
            // empty.
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--ring-seconds") == 0 && i + 1 < argc) {
            ringSeconds = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--runs N] [--ring-seconds S]\n", argv[0]);
            return 2;
        }
    }
    // Declared before `bench`, which keeps a reference to it, and so destroyed after it.
    std::unique_ptr<tolvane::bench::Rig> rig(tolvane::bench::MakeRig());
    if (!rig) {
        return 1;
    }
    tolvane::bench::Bench bench(*rig, runs, ringSeconds);
    return bench.Run() ? 0 : 1;
}
