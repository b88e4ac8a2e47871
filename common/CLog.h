// Formatted log lines to the host.
#pragma once

#include "CSingleton.h"

class CLog : public CSingleton<CLog> {
public:
    CLog() = default;
    ~CLog() override = default;

    // Formats with C99 printf rules into a 1024-byte line, keeps at most 1021
    // characters of the text, appends one line feed and hands the line to the
    // host log.
    void Printf(const char *format, ...)
#if defined(__MINGW32__)
        // Checked against the C99 formatter the Windows build links in, not
        // against msvcrt's.
        __attribute__((format(gnu_printf, 2, 3)))
#elif defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

    static constexpr int kBufferSize = 1024;
    static constexpr int kMaxText = kBufferSize - 3;  // 1021 characters
};
