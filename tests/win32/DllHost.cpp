/*
 * Loads the plug-in DLL into the test process, looks up its entry points by their plain names and
 * watches what it leaves behind. A path from the environment overrides the built-in one. Load
 * fills the function pointers that a test calls through and gathers lookup errors in one string;
 * Unload drops the library and the pointers together. After that, a test can wait for the module
 * to leave the process and compare thread counts.
 */
#include "DllHost.h"

#include <tlhelp32.h>

#include <cstdlib>

namespace tolvane::test {

// The number after @ is the size of the stdcall arguments in bytes on 32-bit x86: SetCallbacks
// takes four of 4 bytes, hence @16.
const ExportName kStdcallExports[12] = {
    {"Connect", "Connect@0"},
    {"Disconnect", "Disconnect@0"},
    {"GetPhoneCapabilities", "GetPhoneCapabilities@4"},
    {"GetPhoneInterfaceDescription", "GetPhoneInterfaceDescription@4"},
    {"GetPhoneSettings", "GetPhoneSettings@4"},
    {"Ring", "Ring@4"},
    {"SavePhoneSettings", "SavePhoneSettings@4"},
    {"SetCallState", "SetCallState@8"},
    {"SetCallbacks", "SetCallbacks@16"},
    {"SetGetNumberDescriptionCallback", "SetGetNumberDescriptionCallback@4"},
    {"SetRegistrationState", "SetRegistrationState@4"},
    {"ShowSettings", "ShowSettings@4"},
};

std::string DllPath()
{
    const char *fromEnvironment = std::getenv("TOLVANE_DLL");
    // A variable that is set but empty counts as unset.
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
        return fromEnvironment;
    }
    return TOLVANE_DLL_PATH;
}

namespace {

template <class Fn>
bool Resolve(HMODULE module, const char *name, Fn *out, std::string *error)
{
    FARPROC address = GetProcAddress(module, name);
    if (address == nullptr) {
        *error += std::string("missing export ") + name + "; ";
        return false;
    }
    *out = reinterpret_cast<Fn>(reinterpret_cast<void *>(address));
    return true;
}

}  // namespace

// When only an export is missing, this returns false with the module still loaded, so Unload is
// still needed.
bool Plugin::Load(std::string *error)
{
    error->clear();
    const std::string path = DllPath();
    module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        *error = "LoadLibrary(" + path + ") failed, error " + std::to_string(GetLastError());
        return false;
    }
    // &= does not short-circuit, so one run reports every missing export.
    bool ok = true;
    ok &= Resolve(module, "GetPhoneInterfaceDescription", &GetPhoneInterfaceDescription, error);
    ok &= Resolve(module, "GetPhoneCapabilities", &GetPhoneCapabilities, error);
    ok &= Resolve(module, "ShowSettings", &ShowSettings, error);
    ok &= Resolve(module, "SetCallbacks", &SetCallbacks, error);
    ok &=
        Resolve(module, "SetGetNumberDescriptionCallback", &SetGetNumberDescriptionCallback, error);
    ok &= Resolve(module, "GetPhoneSettings", &GetPhoneSettings, error);
    ok &= Resolve(module, "SavePhoneSettings", &SavePhoneSettings, error);
    ok &= Resolve(module, "SetRegistrationState", &SetRegistrationState, error);
    ok &= Resolve(module, "Connect", &Connect, error);
    ok &= Resolve(module, "Disconnect", &Disconnect, error);
    ok &= Resolve(module, "Ring", &Ring, error);
    ok &= Resolve(module, "SetCallState", &SetCallState, error);
    ok &= Resolve(module, "SomeFunction", &SomeFunction, error);
    return ok;
}

void Plugin::Unload()
{
    if (module != nullptr) {
        FreeLibrary(module);
    }
    *this = Plugin{};
}

// GetModuleHandle adds no reference, so asking does not keep the DLL loaded.
bool PluginMapped()
{
    return GetModuleHandleA("Tolvane.dll") != nullptr;
}

bool WaitUntilUnmapped(DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    while (PluginMapped()) {
        // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 gives 32
        // ms.
        if (GetTickCount() - start > timeoutMs) {
            return false;
        }
        Sleep(10);
    }
    return true;
}

int ThreadsOfThisProcess()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return -1;
    }
    THREADENTRY32 entry{};
    // Thread32First fails unless dwSize is set.
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        // A thread snapshot covers the whole system, whatever process id it was given, hence the
        // owner check.
        count += entry.th32OwnerProcessID == GetCurrentProcessId() ? 1 : 0;
    }
    CloseHandle(snapshot);
    return count;
}

}  // namespace tolvane::test
