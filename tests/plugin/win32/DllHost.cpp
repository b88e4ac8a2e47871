#include "DllHost.h"

#include <tlhelp32.h>

#include <cstdlib>

namespace tolvane::test {

std::string DllPath()
{
    const char *fromEnvironment = std::getenv("TOLVANE_DLL");
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
        return fromEnvironment;
    }
    return TOLVANE_DLL_PATH;
}

namespace {

// The built DLL's path is UTF-8, as the build tree's folders are named
// (a checkout's path may hold any letter); TOLVANE_DLL comes in the ANSI
// code page, as every environment variable of a program.
HMODULE LoadDll(const std::string &path, bool utf8)
{
    if (!utf8) {
        return LoadLibraryA(path.c_str());
    }
    const int length = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wide(length > 0 ? static_cast<std::size_t>(length) : 1, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, &wide[0], length);
    return LoadLibraryW(wide.c_str());
}

}  // namespace

bool Plugin::Load(std::string *error)
{
    error->clear();
    const std::string path = DllPath();
    const char *fromEnvironment = std::getenv("TOLVANE_DLL");
    module = LoadDll(path, fromEnvironment == nullptr || *fromEnvironment == '\0');
    if (module == nullptr) {
        *error = "LoadLibrary(" + path + ") failed, error " + std::to_string(GetLastError());
        return false;
    }
    const std::string missing =
        Resolve([this](const char *name) { return GetProcAddress(module, name); });
    if (!missing.empty()) {
        *error = "missing export " + missing;
        return false;
    }
    return true;
}

void Plugin::Unload()
{
    if (module != nullptr) {
        FreeLibrary(module);
    }
    *this = Plugin{};
}

bool PluginMapped()
{
    return GetModuleHandleA("Tolvane.dll") != nullptr;
}

bool WaitUntilUnmapped(DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    while (PluginMapped()) {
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
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        count += entry.th32OwnerProcessID == GetCurrentProcessId() ? 1 : 0;
    }
    CloseHandle(snapshot);
    return count;
}

}  // namespace tolvane::test
