// POSIX has no message box: the caption and text go to stderr as one line.
#include <cstdio>

#include "platform/Edge.h"

namespace tolvane::edge {

void ShowMessage(void * /*owner*/, const char *text, const char *caption) noexcept
{
    std::fprintf(stderr, "[%s] %s\n", caption, text);
    std::fflush(stderr);
}

void ReportAssertionFailure(const char *line) noexcept
{
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
}

}  // namespace tolvane::edge
