// Ending the host from outside on POSIX: SIGINT and SIGTERM.
#include <csignal>

#include "Signals.h"

namespace tolvane::support {
namespace {

extern "C" void OnStopSignal(int)
{
    RequestStop();
}

}  // namespace

void InstallSystemStopHandlers()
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

void StopFinished() {}

}  // namespace tolvane::support
