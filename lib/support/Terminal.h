// Writing host text where a user reads it.  TerminalPosix.cpp and
// TerminalWin32.cpp (the console's own code page).
#pragma once

#include <cstdio>
#include <string>

namespace tolvane::support {

bool IsTerminal(std::FILE *stream);
// Whether two streams write into the same file, pipe or terminal (stderr
// inherited from stdout, as a service manager or `2>&1` makes it).
bool SameFile(std::FILE *one, std::FILE *other);
// Writes host text to `stream` so that it reads right there: on a Windows
// console the host's code page is converted; elsewhere the bytes go as
// they are.
void WriteText(std::FILE *stream, const std::string &text);
// Makes a write to a pipe nobody reads fail (EPIPE) instead of ending the
// program (SIGPIPE ignored); nothing to do on Windows.  The first thing a
// host's main does.
void IgnoreBrokenPipes();

}  // namespace tolvane::support
