// The 8-bit text the plug-in takes from its host and hands back.
// HostTextPosix.cpp (UTF-8) and HostTextWin32.cpp (the ANSI code page).
#pragma once

#include <cstddef>
#include <string>

namespace tolvane::host {

// Turns UTF-8 text read from a directory file into the 8-bit text the
// plug-in expects from its host.
std::string ToHostText(const std::string &utf8);
// How many bytes of the host text `text` fit into `room` bytes without
// cutting a character in two.
std::size_t FitHostText(const std::string &text, std::size_t room);

}  // namespace tolvane::host
