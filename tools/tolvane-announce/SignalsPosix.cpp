// Ending the host from outside on POSIX: SIGINT and SIGTERM.
#include <atomic>
#include <csignal>

#include "Signals.h"

namespace tolvane::announce {
namespace {

// Lock-free, so the signal handler may touch it.
std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a flag a signal handler can set");

extern "C" void OnStopSignal(int)
{
    g_stop = true;
}

}  // namespace

void InstallStopHandlers()
{
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait in poll() returns at once.  SA_RESETHAND: a
    // second signal of the same kind ends the process.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void RequestStop()
{
    g_stop = true;
}

bool StopRequested()
{
    return g_stop;
}

void StopFinished() {}

}  // namespace tolvane::announce
