// Owners for COM interface pointers, kernel handles and module references:
// whatever path a function leaves by, what it acquired is given back.  One
// vocabulary for all of them, COM's own: Get() to use, Detach() to hand
// ownership over, Reset() to give back now, ReleaseAndGetAddressOf() as an
// output argument.
#pragma once

#include <windows.h>

#include <wrl/client.h>

namespace tolvane::win32 {

using Microsoft::WRL::ComPtr;

// Sole owner of one handle that `Close` gives back; a null handle owns
// nothing.
template <class Handle, BOOL(WINAPI *Close)(Handle)>
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(Handle handle) : m_handle(handle) {}
    ~UniqueHandle() { Reset(); }
    UniqueHandle(const UniqueHandle &) = delete;
    UniqueHandle &operator=(const UniqueHandle &) = delete;

    explicit operator bool() const { return m_handle != nullptr; }
    Handle Get() const { return m_handle; }
    Handle Detach()
    {
        Handle handle = m_handle;
        m_handle = nullptr;
        return handle;
    }
    void Reset()
    {
        if (m_handle != nullptr) {
            Close(Detach());
        }
    }
    Handle *ReleaseAndGetAddressOf()
    {
        Reset();
        return &m_handle;
    }

private:
    Handle m_handle = nullptr;
};

using KernelHandle = UniqueHandle<HANDLE, &CloseHandle>;
// A counted reference to a loaded module.
using ModuleReference = UniqueHandle<HMODULE, &FreeLibrary>;

}  // namespace tolvane::win32
