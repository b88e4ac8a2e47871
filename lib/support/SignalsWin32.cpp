// Ending the host from outside on Windows: Ctrl-C, Ctrl-Break and closing
// the console window.
#include <windows.h>

#include <atomic>

#include "Signals.h"

namespace tolvane::support {
namespace {

std::atomic<bool> g_finished{false};

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            if (StopRequested()) {
                return FALSE;  // the second one: the default handler ends the process
            }
            RequestStop();
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // The process ends when this returns; give the main loop its
            // Ring 0 and Disconnect first.
            RequestStop();
            for (int waited = 0; waited < 100 && !g_finished; ++waited) {
                Sleep(50);
            }
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void InstallSystemStopHandlers()
{
    SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}

void StopFinished()
{
    g_finished = true;
}

}  // namespace tolvane::support
