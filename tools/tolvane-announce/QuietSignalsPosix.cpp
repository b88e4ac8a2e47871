// SIGUSR1 and SIGUSR2, taken by a thread of their own with sigwait.
#include <pthread.h>

#include <csignal>
#include <thread>

#include "QuietSignals.h"

namespace tolvane::announce {

bool StartQuietSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGUSR2);
    // Every thread started from here on inherits the mask.
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) {
        return false;
    }
    std::thread([signals] {
        for (;;) {
            int taken = 0;
            if (sigwait(&signals, &taken) == 0) {
                RequestQuiet(taken == SIGUSR1 ? QuietRequest::kQuiet : QuietRequest::kWake);
            }
        }
    }).detach();
    return true;
}

}  // namespace tolvane::announce
