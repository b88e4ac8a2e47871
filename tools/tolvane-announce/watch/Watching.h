// The watch source as the program starts it: WatchingPosix.cpp, and
// WatchingWin32.cpp for the Windows build, which has no watch source
// (Debian has no Windows build of the SIP library it is built on).
#pragma once

#include <string>

#include "CallSource.h"
#include "SourceLines.h"
#include "WatchSource.h"

namespace tolvane::announce::watch {

// The source's options, as --help describes them.
std::string WatchOptionsHelp();

// Whether `value` may follow `option` (--watch or --watch-from); false with
// a one-line reason in `error`.
bool CheckWatchOption(const std::string &option, const std::string &value, std::string &error);

// Reads the credentials file `settings` names (credentialsPath) into it,
// when it names one.  False with the reason in `error`.
bool ReadCredentials(WatchSettings &settings, std::string &error);

// The source for `settings`, its lines going to `lines`; never destroyed.
CallSource *OpenWatchSource(WatchSettings settings, SourceLines lines);

}  // namespace tolvane::announce::watch
