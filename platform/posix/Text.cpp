// Host text on POSIX: UTF-8 where the bytes form valid UTF-8 sequences, and
// Windows-1252 for every byte that does not.
#include "common/Utf8.h"
#include "platform/Edge.h"

namespace tolvane::edge {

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
            wide.push_back(FromWindows1252(bytes[i++]));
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
