// Host text on Windows is in the process's ANSI code page.
#include <windows.h>

#include <climits>

#include "platform/Edge.h"

namespace tolvane::edge {

std::u16string WidenHostText(const char *text, std::size_t length)
{
    if (length == 0) {
        return {};
    }
    const int bytes = length > INT_MAX ? INT_MAX : static_cast<int>(length);
    const int units = MultiByteToWideChar(CP_ACP, 0, text, bytes, nullptr, 0);
    if (units <= 0) {
        return {};
    }
    std::u16string wide(static_cast<std::size_t>(units), u'\0');
    MultiByteToWideChar(CP_ACP, 0, text, bytes, reinterpret_cast<LPWSTR>(&wide[0]), units);
    return wide;
}

}  // namespace tolvane::edge
