// The module entry routine: loading and unloading start or stop nothing.  It
// only notes whether a detach comes from the process ending (a non-null
// `reserved`), when other threads have been cut off wherever they were and
// the plug-in's shared state must be left as it is.
#include <windows.h>

#include <atomic>

#include "platform/Edge.h"

namespace {

std::atomic<bool> g_processEnding{false};

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
        g_processEnding.store(true);
    }
    return TRUE;
}

namespace tolvane::edge {

bool ProcessIsEnding() noexcept
{
    return g_processEnding.load();
}

}  // namespace tolvane::edge
