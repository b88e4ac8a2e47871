// SIGUSR1 and SIGUSR2, taken by a thread of their own with sigwait.
#include <pthread.h>

#include <csignal>
#include <ctime>
#include <thread>

#include "QuietSignals.h"

namespace tolvane::announce {
namespace {

sigset_t QuietSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGUSR2);
    return signals;
}

}  // namespace

QuietRequest WaitForQuietSignal()
{
    const sigset_t signals = QuietSignals();
    int taken = 0;
    if (sigwait(&signals, &taken) != 0) {
        return QuietRequest::kNone;
    }
    if (taken != SIGUSR1) {
        return QuietRequest::kWake;
    }
    // The system keeps no order between two different signals that wait at
    // once: it hands over SIGUSR1 first, whichever was sent last.  So a
    // SIGUSR2 that waits beside it may as well have come before it, and is
    // taken with it: the quiet stands, and no call is spoken that the user
    // may have asked to be quiet for.  A SIGUSR2 that comes once SIGUSR1 is
    // taken is taken alone, and wakes.
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGUSR2) == 1) {
        sigset_t wake;
        sigemptyset(&wake);
        sigaddset(&wake, SIGUSR2);
        const timespec now{0, 0};
        sigtimedwait(&wake, nullptr, &now);
    }
    return QuietRequest::kQuiet;
}

bool StartQuietSignals()
{
    const sigset_t signals = QuietSignals();
    // Every thread started from here on inherits the mask.
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) {
        return false;
    }
    std::thread([] {
        for (QuietRequest request; (request = WaitForQuietSignal()) != QuietRequest::kNone;) {
            RequestQuiet(request);
        }
    }).detach();
    return true;
}

}  // namespace tolvane::announce
