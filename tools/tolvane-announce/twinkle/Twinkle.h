// The Twinkle source as the program starts it: TwinklePosix.cpp, and
// TwinkleWin32.cpp where Twinkle does not run.
#pragma once

#include <string>

#include "CallSource.h"
#include "SourceLines.h"

namespace tolvane::announce::twinkle {

// Where the hook and the announcer meet when no --twinkle-socket is given.
std::string DefaultTwinkleSocket();

// Twinkle's call script: first thing in main when --twinkle-event is given.
// Always 0.
int RunTwinkleHook(const std::string &socketPath);

// The source, its socket made, listening on `socketPath`; never destroyed.
// Null with the reason in `error`.
CallSource *OpenTwinkleSource(const std::string &socketPath, SourceLines lines, std::string &error);

}  // namespace tolvane::announce::twinkle
