// The 8-bit text the plug-in takes from its host and hands back, and the
// programs' console writes: HostTextPosix.cpp (UTF-8) and HostTextWin32.cpp
// (the ANSI code page).  Inside the programs text is UTF-8; it becomes host
// text where it crosses the plug-in's C interface (TracedPlugin, the lookup
// answer in PluginMonitor) and where it is printed.
#pragma once

#include <cstddef>
#include <string>

#include "UntrustedText.h"

namespace tolvane::host {

// Turns UTF-8 text into the 8-bit text the plug-in expects from its host.
std::string ToHostText(const std::string &utf8);
// Turns host text (what the plug-in hands over, the command line) into
// UTF-8.
std::string FromHostText(const std::string &text);
// How many bytes of the host text `text` fit into `room` bytes without
// cutting a character in two (natively, nor parting a combining mark from
// its letter: see FitUtf8).
std::size_t FitHostText(const std::string &text, std::size_t room);
// Host text that came from a stranger (a caller's number, a name the lookup
// answers with), quoted, with its controls escaped and cut to `limit`
// bytes, as host text for a line of output (see PrintableText).
std::string PrintableHostText(const std::string &text,
                              std::size_t limit = support::kPrintedTextLimit);

}  // namespace tolvane::host
