// A thread of its own that waits for one descriptor to be readable and hands
// each readiness to a handler, until stopped (it looks five times a second).
#pragma once

#include <poll.h>
#include <pthread.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <thread>

namespace tolvane::bench {

class DescriptorReader {
public:
    ~DescriptorReader() { Stop(); }

    void Start(int fd, std::function<void()> readable)
    {
        running_ = true;
        thread_ = std::thread([this, fd, readable] {
            while (running_) {
                pollfd ready{fd, POLLIN, 0};
                if (poll(&ready, 1, 200) > 0) {
                    readable();
                }
            }
        });
    }

    void Stop()
    {
        if (thread_.joinable()) {
            running_ = false;
            thread_.join();
        }
    }

    // The CPU time the thread has taken, in ms: the bench's, not the
    // announcer's.
    double CpuMs()
    {
        clockid_t clock;
        timespec used{};
        if (!thread_.joinable() || pthread_getcpuclockid(thread_.native_handle(), &clock) != 0 ||
            clock_gettime(clock, &used) != 0) {
            return 0;
        }
        return used.tv_sec * 1e3 + used.tv_nsec / 1e6;
    }

private:
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace tolvane::bench
