// Ending the host from outside: SIGINT and SIGTERM on POSIX, Ctrl-C, Ctrl-Break
// and closing the console window on Windows.  The first request asks the
// main loop to finish (Ring 0, Disconnect); a second Ctrl-C ends the process
// at once.
#pragma once

namespace tolvane::baresip {

void InstallStopHandlers();
// Asks for the end from within the program.  Safe from any thread.
void RequestStop();
// Whether an end was asked for.  Safe from any thread.
bool StopRequested();
// The main loop has finished; the process may now be ended (Windows holds a
// closing console until then, for a few seconds at most).
void StopFinished();

}  // namespace tolvane::baresip
