// Where baresip keeps its files for the user: BaresipPathsPosix.cpp
// (~/.baresip) and BaresipPathsWin32.cpp (%APPDATA%\baresip).
#pragma once

#include <string>

namespace tolvane::announce::baresip {

// baresip's own contacts file: ~/.baresip/contacts, or
// %APPDATA%\baresip\contacts on Windows.  Empty when it cannot be told.
std::string DefaultContactsPath();

}  // namespace tolvane::announce::baresip
