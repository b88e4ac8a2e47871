// Fuzz target: lengths, widths and precisions through CLog::Printf over a
// fixed set of conversions (a format taken from the input would be undefined
// behaviour, not a finding).
//
// Input: [conversion] [width, 2 bytes] [precision, 2 bytes] [value, 4 bytes]
//        [literal text: split in two around the conversion; '%' and NUL
//        dropped; also the %s argument]
// The line that reaches the host must be the C99 expansion cut to 1021
// characters, with one line feed after it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/CLog.h"
#include "tolvane/PhonePlugin.h"

// The formats below are built at run time, but only around the fixed
// conversions of the switch: the literal parts never hold a '%'.
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

namespace {

constexpr int kMaxText = 1021;
constexpr int kMaxWidth = 4096;

std::string g_line;
int g_lines = 0;

int32_t TOLVANE_CALL Sink(uint32_t, const char *text)
{
    g_line = text;
    ++g_lines;
    return 0;
}

int32_t TOLVANE_CALL Unused(uint32_t, uint32_t, uint32_t)
{
    return 0;
}

template <class... Args>
void Check(const std::string &format, Args... args)
{
    const int full = std::snprintf(nullptr, 0, format.c_str(), args...);
    if (full < 0) {
        return;  // not expandable (for example a too wide field): nothing to compare
    }
    std::string expected(static_cast<std::size_t>(full) + 1, '\0');
    std::snprintf(expected.data(), expected.size(), format.c_str(), args...);
    expected.resize(static_cast<std::size_t>(full));
    if (expected.size() > std::size_t(kMaxText)) {
        expected.resize(kMaxText);
    }
    // The host sees the line up to its first NUL: a %c of 0 ends it early,
    // before the line feed.
    expected += '\n';
    expected = expected.c_str();

    g_lines = 0;
    CLog::Instance()->Printf(format.c_str(), args...);
    if (g_lines != 1 || g_line != expected) {
        std::fprintf(stderr, "format \"%s\": got %zu bytes, expected %zu\n", format.c_str(),
                     g_line.size(), expected.size());
        std::abort();
    }
}

int16_t Get16(const uint8_t *at)
{
    return static_cast<int16_t>(at[0] | (at[1] << 8));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool registered = [] {
        SetCallbacks(0xC106u, &Sink, &Unused, &Unused);
        return true;
    }();
    (void)registered;
    if (size < 9) {
        return 0;
    }
    const int conversion = data[0];
    int width = Get16(data + 1) % (kMaxWidth + 1);
    int precision = Get16(data + 3) % (kMaxWidth + 1);
    const int32_t value = static_cast<int32_t>(data[5] | (data[6] << 8) | (data[7] << 16) |
                                               (uint32_t(data[8]) << 24));
    std::string literal;
    for (std::size_t i = 9; i < size; ++i) {
        if (data[i] != '%' && data[i] != '\0') {
            literal += static_cast<char>(data[i]);
        }
    }
    const std::string head = literal.substr(0, literal.size() / 2);
    const std::string tail = literal.substr(literal.size() / 2);
    auto format = [&](const char *directive) { return head + directive + tail; };

    switch (conversion % 10) {
        case 0:
            Check(format("%*d"), width, value);
            break;
        case 1:
            Check(format("%-*.*d"), width, precision, value);
            break;
        case 2:
            Check(format("%0*X"), width, static_cast<unsigned>(value));
            break;
        case 3:
            Check(format("%*.*s"), width, precision, literal.c_str());
            break;
        case 4:
            Check(format("%*c"), width, value & 0xFF);
            break;
        case 5:
            Check(format("%#*.*x"), width, precision, static_cast<unsigned>(value));
            break;
        case 6:
            Check(format("%+*lld"), width, static_cast<long long>(value) * 977);
            break;
        case 7:
            Check(format("%*s|%*s"), width, literal.c_str(), precision, head.c_str());
            break;
        case 8:
            // The worker's own speak-failure line.
            Check(format("Couldn't speak with voice, rc = %d = 0x%08X.\n"), value,
                  static_cast<unsigned>(value));
            break;
        default:
            Check(format(""));
            break;
    }
    return 0;
}
