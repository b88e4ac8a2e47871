// Quieting and waking the announcer from outside, so that a desktop's
// do-not-disturb switch or a systemd unit can drive it.  On POSIX SIGUSR1
// quiets and SIGUSR2 wakes (QuietSignalsPosix.cpp: both are blocked in every
// thread and taken by one thread of their own, so they break no other
// thread's wait); Windows has no such signals (QuietSignalsWin32.cpp).
#pragma once

#include "Wakeup.h"

namespace tolvane::announce {

enum class QuietRequest { kNone, kQuiet, kWake };

// Starts taking the signals; before any other thread is started.  False
// where the system has none.
bool StartQuietSignals();
// `wakeup` (never destroyed) is woken with every request from now on.
void WakeOnQuietRequest(support::Wakeup &wakeup);
// The request that came last since the last call; kNone when none came.
QuietRequest TakeQuietRequest();
// Notes a request (the system's part calls it).  Any thread.
void RequestQuiet(QuietRequest request);

#ifndef _WIN32
// Waits for SIGUSR1 or SIGUSR2, blocked in the calling thread, and takes it:
// the request it makes (kNone when the system cannot wait).  The signal
// thread's loop.
QuietRequest WaitForQuietSignal();
#endif

}  // namespace tolvane::announce
