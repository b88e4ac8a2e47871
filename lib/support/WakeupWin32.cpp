// The wake-up on Windows: a manual-reset event.
#include <windows.h>

#include "Wakeup.h"

namespace tolvane::support {

Wakeup::Wakeup()
{
    // Manual reset (TRUE): a finished wait leaves the event set until Clear.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (event != nullptr) {
        // Both fields hold the one event, so the destructor closes it once; without an event they
        // stay -1.
        read_ = write_ = reinterpret_cast<std::intptr_t>(event);
    }
}

Wakeup::~Wakeup()
{
    if (Usable()) {
        CloseHandle(reinterpret_cast<HANDLE>(read_));
    }
}

bool Wakeup::Usable() const
{
    return read_ != -1;
}

void Wakeup::Wake()
{
    SetEvent(reinterpret_cast<HANDLE>(write_));
}

void Wakeup::Clear()
{
    ResetEvent(reinterpret_cast<HANDLE>(read_));
}

bool Wakeup::Wait(int timeoutMs)
{
    // A timeout and a failed wait both give false.
    return WaitForSingleObject(reinterpret_cast<HANDLE>(read_),
                               timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs)) ==
           WAIT_OBJECT_0;
}

}  // namespace tolvane::support
