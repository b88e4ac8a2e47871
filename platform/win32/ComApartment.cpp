// The ring worker's membership of the multithreaded COM apartment.
#include <windows.h>

#include <objbase.h>

#include "platform/Edge.h"

namespace tolvane::edge {

int32_t JoinApartment() noexcept
{
    const HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (result != S_OK && SUCCEEDED(result)) {
        CoUninitialize();  // joined, but not as asked: give the level back
    }
    return result;
}

void LeaveApartment() noexcept
{
    CoUninitialize();
}

}  // namespace tolvane::edge
