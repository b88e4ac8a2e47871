// The thread that calls into the plug-in, made ready for COM on Windows.
// SystemPosix.cpp and SystemWin32.cpp.
#pragma once

#include <cstdint>
#include <string>

namespace tolvane::support {

// An identifier of the calling thread, unique among the process's threads.
uint64_t CurrentThreadId();

// Makes the calling thread ready to host the plug-in (COM on Windows).
bool PrepareHostThread(std::string &error);
void FinishHostThread();

}  // namespace tolvane::support
