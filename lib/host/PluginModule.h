// How a host program opens the plug-in module and the file for its speech,
// telling the user on its console when it cannot.
#pragma once

#include <string>

#include "Console.h"
#include "tolvane/PhoneEntryPoints.h"

namespace tolvane::host {

// Loads the module at `requested` or, when that is empty, the first of
// DefaultModulePaths() that exists, and resolves its entry points into
// `plugin`.  Returns the module's path; empty when there is no module, it
// cannot be loaded or it lacks an entry point, after telling `console` why.
std::string OpenPlugin(const std::string &requested, support::Console &console,
                       PluginEntryPoints &plugin);

// Whether the speech can go into `wav` (empty: no file asked for), changing
// nothing; to be asked before anything rings.  False after telling `console`
// why not.
bool CheckSpeechFileOption(const std::string &wav, support::Console &console);
// Points the plug-in's voice at `wav` (empty: no file asked for), emptied
// for this run.  False after telling `console` why not.
bool UseSpeechFileOption(const std::string &wav, support::Console &console);

}  // namespace tolvane::host
