// Host text on a Windows console: converted from the host's code page.
#include <windows.h>

#include <io.h>

#include "Terminal.h"
#include "WideTextWin32.h"

namespace tolvane::support {

bool IsTerminal(std::FILE *stream)
{
    return _isatty(_fileno(stream)) != 0;
}

bool SameFile(std::FILE *one, std::FILE *other)
{
    HANDLE a = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(one)));
    HANDLE b = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(other)));
    if (a == INVALID_HANDLE_VALUE || b == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD mode = 0;
    if (GetConsoleMode(a, &mode) && GetConsoleMode(b, &mode)) {
        return true;  // the one console window
    }
    // Pipes have no file index: the system compares the objects (Windows 10
    // on; looked up, as older systems lack it).
    using Compare = BOOL(WINAPI *)(HANDLE, HANDLE);
    const HMODULE kernel = GetModuleHandleW(L"kernelbase.dll");
    const auto compare = kernel != nullptr ? reinterpret_cast<Compare>(reinterpret_cast<void *>(
                                                 GetProcAddress(kernel, "CompareObjectHandles")))
                                           : nullptr;
    if (compare != nullptr && GetFileType(a) == FILE_TYPE_PIPE) {
        return compare(a, b) != FALSE;
    }
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    return GetFileInformationByHandle(a, &first) && GetFileInformationByHandle(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

void WriteText(std::FILE *stream, const std::string &text)
{
    // A console shows its own code page, not the host's: hand it the text
    // as UTF-16.  Pipes and files get the host's bytes.
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
        const std::wstring wide = WideFromCodePage(text, CP_ACP);
        if (!wide.empty()) {
            std::fflush(stream);
            DWORD written = 0;
            WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
            return;
        }
    }
    std::fwrite(text.data(), 1, text.size(), stream);
}

void IgnoreBrokenPipes() {}

}  // namespace tolvane::support
