#include "CLog.h"

#include <cstdarg>
#include <cstdio>

#include "plugin/HostCallbacks.h"

void CLog::Printf(const char *format, ...)
{
    char line[kBufferSize];
    va_list args;
    va_start(args, format);
    // At most kMaxText characters and the terminator; the result is the length
    // the whole text would have had.
    const int full = std::vsnprintf(line, kMaxText + 1, format, args);
    va_end(args);
    int end = full < 0 ? 0 : full;
    if (end > kMaxText) {
        end = kMaxText;
    }
    line[end] = '\n';
    line[end + 1] = '\0';
    tolvane::LogToHost(line);
}
