// Ending a host program from outside, the one way both programs have:
// SIGINT and SIGTERM on POSIX (SignalsPosix.cpp); Ctrl-C, Ctrl-Break and
// closing the console window on Windows (SignalsWin32.cpp).  The first
// request asks the main loop to finish (Ring 0, Disconnect); a second one
// ends the process at once.
#pragma once

#include "Wakeup.h"

namespace tolvane::support {

// Installs the handlers; `wakeup` (never destroyed) is woken with every
// request.
void InstallStopHandlers(Wakeup &wakeup);
// The system's part of it (SignalsPosix.cpp, SignalsWin32.cpp).
void InstallSystemStopHandlers();
// Asks for the end.  Safe from any thread and from a signal handler.
void RequestStop();
// Whether an end was asked for.  Safe from any thread.
bool StopRequested();
// The main loop has finished; the process may now be ended (Windows holds a
// closing console until then, for a few seconds at most).
void StopFinished();

}  // namespace tolvane::support
