// Worker threads on Windows.  Each worker holds a reference to this module
// until its last instruction: a host that unloads the plug-in while a worker
// is still finishing never has the code unmapped under it.
#include <windows.h>

#include "Handles.h"
#include "platform/Edge.h"

namespace tolvane::edge {
namespace {

DWORD WINAPI ThreadEntry(LPVOID proc)
{
    HMODULE self = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&ThreadEntry), &self);
    const DWORD result = reinterpret_cast<WorkerProc>(proc)();
    // Drops the reference taken by StartWorkerThread and ends the thread
    // without returning into code that may be unmapped.
    FreeLibraryAndExitThread(self, result);
}

}  // namespace

bool StartWorkerThread(WorkerProc proc) noexcept
{
    win32::ModuleReference pin;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&ThreadEntry),
                            pin.ReleaseAndGetAddressOf())) {
        return false;
    }
    // The handle is not needed: closing it at once keeps no kernel handle
    // per ring.
    win32::KernelHandle thread(
        CreateThread(nullptr, 0, &ThreadEntry, reinterpret_cast<LPVOID>(proc), 0, nullptr));
    if (!thread) {
        return false;  // `pin` gives its reference back
    }
    pin.Detach();  // now the worker's, freed as it exits
    return true;
}

uint64_t CurrentThreadId() noexcept
{
    return GetCurrentThreadId();
}

}  // namespace tolvane::edge
