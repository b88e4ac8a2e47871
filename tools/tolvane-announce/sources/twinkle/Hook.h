// Twinkle's call script, run on every call state change: the program
// tolvane-twinkle-hook, and tolvane-announce --twinkle-event for the script
// lines that name the announcer.  It hands the call's variables to a running
// announcer and ends at once: it prints nothing (Twinkle reads a script's output as
// commands and rings the caller only once it has closed), keeps none of the
// descriptors it inherited, loads no plug-in, and exits 0 also when no
// announcer runs.
#pragma once

#include <string>

namespace tolvane::announce::twinkle {

// Closes every inherited descriptor, with /dev/null in place of stdin,
// stdout and stderr.  First thing the hook does.
void LeaveInheritedDescriptors();

// Sends the variables of the environment, each cut to its bound
// (HookBounds.h), and the Twinkle that runs the hook (HookTwinkle), to the
// announcer at `socketPath` when one of the user's own listens there.
// Always 0.
int RunHook(const std::string &socketPath);

}  // namespace tolvane::announce::twinkle
