// The 8-bit text the plug-in takes from its host and hands back.
// HostTextPosix.cpp (UTF-8) and HostTextWin32.cpp (the ANSI code page).
#pragma once

#include <cstddef>
#include <string>

#include "UntrustedText.h"

namespace tolvane::host {

// Turns UTF-8 text read from a directory file into the 8-bit text the
// plug-in expects from its host.
std::string ToHostText(const std::string &utf8);
// How many bytes of the host text `text` fit into `room` bytes without
// cutting a character in two (natively, nor parting a combining mark from
// its letter: see FitUtf8).
std::size_t FitHostText(const std::string &text, std::size_t room);
// Host text that came from a stranger (a caller's number, a name the lookup
// answers with), quoted, with its controls escaped and cut to `limit`
// bytes, as host text for a line of output (see PrintableText).
std::string PrintableHostText(const std::string &text, std::size_t limit = kPrintedTextLimit);

}  // namespace tolvane::host
