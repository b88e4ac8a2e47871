// Host text on POSIX: UTF-8 where the bytes form valid UTF-8 sequences, and
// Windows-1252 for every byte that does not.
#include "common/Utf8.h"
#include "platform/Edge.h"

namespace tolvane::edge {
namespace {

// Windows-1252 0x80..0x9F; the five unassigned bytes map to the C1 control of
// the same value.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t FromCp1252(unsigned char byte)
{
    return byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80] : char16_t(byte);
}

}  // namespace

std::u16string WidenHostText(const char *text, std::size_t length)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    std::u16string wide;
    wide.reserve(length);
    for (std::size_t i = 0; i < length;) {
        if (bytes[i] < 0x80) {
            wide.push_back(bytes[i++]);
            continue;
        }
        char32_t cp = 0;
        const std::size_t used = DecodeUtf8(bytes + i, length - i, cp);
        if (used == 0) {
            wide.push_back(FromCp1252(bytes[i++]));
        } else if (cp >= 0x10000) {
            cp -= 0x10000;
            wide.push_back(char16_t(0xD800 + (cp >> 10)));
            wide.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
            i += used;
        } else {
            wide.push_back(char16_t(cp));
            i += used;
        }
    }
    return wide;
}

}  // namespace tolvane::edge
