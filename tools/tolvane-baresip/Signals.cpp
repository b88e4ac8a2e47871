#include "Signals.h"

#include <atomic>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

namespace tolvane::baresip {
namespace {

// Lock-free, so the signal handler may touch it.
std::atomic<bool> g_stop{false};
std::atomic<bool> g_finished{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a flag a signal handler can set");

#ifdef _WIN32
BOOL WINAPI OnConsoleEvent(DWORD event)
{
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            if (g_stop.exchange(true)) {
                return FALSE;  // the second one: the default handler ends the process
            }
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // The process ends when this returns; give the main loop its
            // Ring 0 and Disconnect first.
            g_stop = true;
            for (int waited = 0; waited < 100 && !g_finished; ++waited) {
                Sleep(50);
            }
            return TRUE;
        default:
            return FALSE;
    }
}
#else
extern "C" void OnStopSignal(int)
{
    g_stop = true;
}
#endif

}  // namespace

void InstallStopHandlers()
{
#ifdef _WIN32
    SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait in select() returns at once.  SA_RESETHAND: a
    // second signal of the same kind ends the process.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

void RequestStop()
{
    g_stop = true;
}

bool StopRequested()
{
    return g_stop;
}

void StopFinished()
{
    g_finished = true;
}

}  // namespace tolvane::baresip
