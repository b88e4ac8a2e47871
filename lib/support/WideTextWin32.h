// Text of a Windows code page as UTF-16, for the system's wide calls (file
// names, the console).  For the Windows sources only.
#pragma once

#include <windows.h>

#include <string>

namespace tolvane::support {

// `text`, in the code page `codePage` (CP_ACP, CP_UTF8, ...), as UTF-16.
// Empty when `text` is empty or cannot be converted.
inline std::wstring WideFromCodePage(const std::string &text, UINT codePage)
{
    if (text.empty()) {
        return {};
    }
    const int units =
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (units <= 0) {
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), &wide[0], units);
    return wide;
}

}  // namespace tolvane::support
