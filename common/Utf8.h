// Reading UTF-8, one sequence at a time: the one decoder of the plug-in's
// POSIX host text and the host programs' checks.
#pragma once

#include <cstddef>

namespace tolvane {

// Length of the valid UTF-8 sequence at `s` (at most `n` bytes available,
// n > 0), storing its code point in `cp`; 0 when the bytes there are not
// valid UTF-8: a stray or missing continuation byte, an overlong form, a
// surrogate or a code point past U+10FFFF.
inline std::size_t DecodeUtf8(const unsigned char *s, std::size_t n, char32_t &cp)
{
    const unsigned char lead = s[0];
    if (lead < 0x80) {
        cp = lead;
        return 1;
    }
    std::size_t length = 0;
    char32_t min = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, min = 0x80, cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, min = 0x800, cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, min = 0x10000, cp = lead & 0x07;
    } else {
        return 0;
    }
    if (length > n) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return length;
}

}  // namespace tolvane
