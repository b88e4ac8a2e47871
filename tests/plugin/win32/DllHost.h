// Loads the real Tolvane.dll the way a softphone host does and resolves its
// entry points at run time.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "tolvane/PhoneEntryPoints.h"

namespace tolvane::test {

// Where the DLL under test is: $TOLVANE_DLL if set, else the build's DLL.
std::string DllPath();

struct Plugin : PluginEntryPoints {
    HMODULE module = nullptr;

    // LoadLibrary, then every entry point by its plain name.  Fails (with
    // the reason) if the module or a name is missing.
    bool Load(std::string *error);
    // FreeLibrary once; the pointers are cleared.
    void Unload();
};

// Whether a module named Tolvane.dll is mapped in this process.
bool PluginMapped();

// Waits (up to `timeoutMs`) until Tolvane.dll is no longer mapped.
bool WaitUntilUnmapped(DWORD timeoutMs);

// Threads of this process right now (-1 if they cannot be listed).
int ThreadsOfThisProcess();

// The stdcall exports as (plain name, decorated name).
struct ExportName {
    const char *plain;
    const char *decorated;
};
constexpr ExportName kStdcallExports[] = {
#define TOLVANE_EXPORT_NAME(name, bytes) {#name, #name "@" #bytes},
    TOLVANE_STDCALL_ENTRY_POINTS(TOLVANE_EXPORT_NAME)
#undef TOLVANE_EXPORT_NAME
};

}  // namespace tolvane::test
