// Waiting helpers for tests that drive the ring worker through time.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tolvane::testing {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

inline long long Ms(Clock::duration duration)
{
    return std::chrono::duration_cast<milliseconds>(duration).count();
}

// Polls `condition` every `step` until it holds; false when `timeout` passes.
inline bool WaitUntil(const std::function<bool()> &condition, milliseconds timeout,
                      milliseconds step = milliseconds(2))
{
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace tolvane::testing
