// Waiting without polling: a thread waits until a condition over atomics
// holds, woken by whoever changed them.  A bench that polls keeps a core
// busy and so hides the cost of waking the program it measures.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tolvane::bench {

class Waiter {
public:
    // After changing what a waiter's condition reads.
    void Notify()
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
        }
        changed_.notify_all();
    }

    // Waits until `done()` or `limit` has passed; whether it is done.
    template <class Done>
    bool WaitFor(Done done, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, limit, done);
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
};

}  // namespace tolvane::bench
