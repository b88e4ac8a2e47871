// The system's own words for an error code: strerror on POSIX,
// FormatMessage on Windows (SystemPosix.cpp, SystemWin32.cpp); whether the
// program runs under Wine, which explains some of them.
#pragma once

#include <string>

namespace tolvane::support {

// The system's text for the error `code` (errno; on Windows GetLastError()
// or WSAGetLastError()), without a closing full stop or line end.  Empty
// when the system has none.
std::string SystemErrorText(unsigned long code);

// Whether the program runs under Wine rather than on Windows itself.
bool UnderWine();

}  // namespace tolvane::support
