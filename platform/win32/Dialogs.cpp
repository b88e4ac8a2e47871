// Message boxes and the debug channel on Windows.
#include <windows.h>

#include <cstdio>

#include "platform/Edge.h"

namespace tolvane::edge {

void ShowMessage(void *owner, const char *text, const char *caption) noexcept
{
    // Returns only once the box is dismissed; a null `owner` makes it unowned.
    MessageBoxA(static_cast<HWND>(owner), text, caption, MB_ICONINFORMATION);
}

void ReportAssertionFailure(const char *line) noexcept
{
    // Holds 254 characters plus the newline and terminator; a longer line is cut and loses its
    // newline.
    char message[256];
    std::snprintf(message, sizeof message, "%s\n", line);
    OutputDebugStringA(message);
    std::fputs(message, stderr);
    std::fflush(stderr);
}

}  // namespace tolvane::edge
