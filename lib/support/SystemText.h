// Text the operating system hands over and takes (paths, file names), which
// is also what a host's lines are written in: UTF-8 on POSIX, the ANSI code
// page on Windows.  SystemPosix.cpp and SystemWin32.cpp.
#pragma once

#include <string>

namespace tolvane::support {

// UTF-8 text as system text (characters the code page lacks are replaced).
std::string SystemTextFromUtf8(const std::string &utf8);
// System text as UTF-8.
std::string Utf8FromSystemText(const std::string &text);

// A path or a file name fit for a line: its controls escaped as a
// stranger's text is (see EscapeControlsOfPath), the rest kept, as system
// text.
// A name in a folder is anyone's choice.
std::string PrintableSystemText(const std::string &text);

}  // namespace tolvane::support
