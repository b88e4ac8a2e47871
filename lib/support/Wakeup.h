// A wake-up for a thread that waits: given from any thread, and on POSIX
// from a signal handler too.  WakeupPosix.cpp (a pipe, so that it can be
// waited for beside other descriptors) and WakeupWin32.cpp (an event).
//
// Level-triggered: once given, it stays given until Clear.  A waiter clears
// it, looks at what it was woken for, then waits, so that a wake-up given in
// between is not lost.
#pragma once

#include <cstdint>

namespace tolvane::support {

class Wakeup {
public:
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup &) = delete;
    Wakeup &operator=(const Wakeup &) = delete;

    // Whether it could be made.
    bool Usable() const;
    // Wakes the waiter.  Async-signal-safe on POSIX.
    void Wake();
    // Takes back every Wake so far.
    void Clear();
    // Waits until Wake, or `timeoutMs` (-1: no limit).  True when woken.
    bool Wait(int timeoutMs);
    // What a wait beside other descriptors waits for: the pipe's read end
    // (POSIX), or the event's HANDLE (Windows).
    std::intptr_t Handle() const { return read_; }

private:
    std::intptr_t read_ = -1;
    std::intptr_t write_ = -1;
};

}  // namespace tolvane::support
