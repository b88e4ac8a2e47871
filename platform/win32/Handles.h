// Owners for kernel handles, module references and COM interface pointers:
// whatever path a function leaves by, what it acquired is given back.
#pragma once

#include <windows.h>

#include <unknwn.h>

namespace tolvane::win32 {

class UniqueHandle {
public:
    explicit UniqueHandle(HANDLE handle) : m_handle(handle) {}
    ~UniqueHandle()
    {
        if (m_handle != nullptr) {
            CloseHandle(m_handle);
        }
    }
    UniqueHandle(const UniqueHandle &) = delete;
    UniqueHandle &operator=(const UniqueHandle &) = delete;
    explicit operator bool() const { return m_handle != nullptr; }

private:
    HANDLE m_handle;
};

// A counted reference to a loaded module.
class ModuleReference {
public:
    ModuleReference() = default;
    ~ModuleReference()
    {
        if (m_module != nullptr) {
            FreeLibrary(m_module);
        }
    }
    ModuleReference(const ModuleReference &) = delete;
    ModuleReference &operator=(const ModuleReference &) = delete;

    // Takes a reference to the module that contains `address`.
    bool Acquire(const void *address)
    {
        return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                  static_cast<LPCWSTR>(address), &m_module) != FALSE;
    }
    // Hands the reference over to whoever will free it.
    HMODULE Release()
    {
        HMODULE module = m_module;
        m_module = nullptr;
        return module;
    }

private:
    HMODULE m_module = nullptr;
};

template <class Interface>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr()
    {
        if (m_pointer != nullptr) {
            m_pointer->Release();
        }
    }
    ComPtr(const ComPtr &) = delete;
    ComPtr &operator=(const ComPtr &) = delete;

    void **OutAddress() { return reinterpret_cast<void **>(&m_pointer); }
    Interface *Detach()
    {
        Interface *pointer = m_pointer;
        m_pointer = nullptr;
        return pointer;
    }

private:
    Interface *m_pointer = nullptr;
};

}  // namespace tolvane::win32
