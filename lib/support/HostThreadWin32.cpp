// The host thread on Windows: COM's multithreaded apartment.
#include <windows.h>

#include <objbase.h>

#include "HostThread.h"

namespace tolvane::support {

uint64_t CurrentThreadId()
{
    return GetCurrentThreadId();
}

bool PrepareHostThread(std::string &error)
{
    // Connect creates the voice on this thread and relies on COM being
    // initialised here.  The multithreaded apartment needs no message loop
    // while the host waits.
    const HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(result)) {
        char text[64];
        wsprintfA(text, "cannot initialise COM, 0x%08lX", static_cast<unsigned long>(result));
        error = text;
        return false;
    }
    return true;
}

void FinishHostThread()
{
    CoUninitialize();
}

}  // namespace tolvane::support
