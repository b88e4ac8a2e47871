// The ring worker's membership of the multithreaded COM apartment.
#include <windows.h>

#include <objbase.h>

#include "platform/Edge.h"

namespace tolvane::edge {

int32_t JoinApartment() noexcept
{
    const HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (result != S_OK && SUCCEEDED(result)) {
        // S_FALSE: this thread was already in the multithreaded apartment.
        // The call still counted one more initialisation; give it back, as
        // the result is reported as not joined.
        CoUninitialize();
    }
    return result;
}

void LeaveApartment() noexcept
{
    CoUninitialize();
}

}  // namespace tolvane::edge
