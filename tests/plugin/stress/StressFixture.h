// The fixture of the stress, fault and leak suites.  The plug-in's state is
// process-wide: each test starts with sink A registered, no lookup and a
// cleared call record, and leaves the plug-in Idle (ringing stopped, voice
// released, no worker running, fakes reset).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "FakeEdge.h"
#include "StressHost.h"
#include "Waiting.h"

namespace tolvane::stress {

using namespace std::chrono_literals;

using tolvane::testing::Ms;
using tolvane::testing::WaitUntil;

// Bound for waits that must end eventually, even under a sanitizer on a
// loaded machine.
constexpr milliseconds kPatience{20000};

inline bool WaitForUtterancesBegun(std::size_t count)
{
    return WaitUntil([count] { return fake::Utterances().size() >= count; }, kPatience);
}

// Waits until the process is back to `threads` threads (a detached worker is
// listed for a moment after its procedure has returned).
inline bool WaitForThreadCount(int threads)
{
    return WaitUntil([threads] { return ProcessThreadCount() <= threads; }, kPatience);
}

// Registers sink A (with cookie A) or sink B (with cookie B).
inline void RegisterSink(bool a)
{
    SetCallbacks(CookieOf(a), Sink(a), Unused(), Unused());
}

// The process's thread count once it has settled: no count change for
// 100 ms.  A first thread is started and joined beforehand, so a sanitizer's
// helper thread, which starts with the first thread, is already counted.
inline int SteadyThreadCount()
{
    std::thread([] {}).join();
    int count = ProcessThreadCount();
    auto since = Clock::now();
    const auto deadline = since + kPatience;
    while (Clock::now() - since < 100ms && Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
        const int now = ProcessThreadCount();
        if (now != count) {
            count = now;
            since = Clock::now();
        }
    }
    return count;
}

class StressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::Reset();
        ResetHost();
        MarkHostThread();
        RegisterSink(true);
        SetGetNumberDescriptionCallback(nullptr);
        SetCallState(0, "");
    }

    void TearDown() override
    {
        Ring(0);
        Disconnect();
        EXPECT_TRUE(fake::WaitForWorkersToEnd(kPatience)) << "a ring worker was still running";
        fake::Reset();
        ResetHost();
    }
};

}  // namespace tolvane::stress
