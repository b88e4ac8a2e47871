/*
 * Turns a stop request into an atomic flag and a wake-up for the waiting main loop.
 */
#include "Signals.h"

#include <atomic>

namespace tolvane::support {
namespace {

// Lock-free, so a signal handler may touch them.
std::atomic<bool> g_stop{false};
std::atomic<Wakeup *> g_wakeup{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free, "a flag a signal handler can set");
static_assert(std::atomic<Wakeup *>::is_always_lock_free, "a pointer a signal handler can read");

}  // namespace

void InstallStopHandlers(Wakeup &wakeup)
{
    // Stored before the handlers are installed, so the first signal finds it.
    g_wakeup = &wakeup;
    InstallSystemStopHandlers();
}

void RequestStop()
{
    // Set before waking, so the woken loop sees it.
    g_stop = true;
    if (Wakeup *wakeup = g_wakeup.load()) {
        wakeup->Wake();
    }
}

bool StopRequested()
{
    return g_stop;
}

}  // namespace tolvane::support
