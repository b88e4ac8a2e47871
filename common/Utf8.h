// Reading 8-bit text: UTF-8 one sequence at a time, and Windows-1252 for the
// bytes that are not UTF-8.  The one decoder and the one Windows-1252 table
// of the plug-in's POSIX host text and of the host programs' recovery.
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

// The character Windows-1252 gives `byte`.  The five bytes it leaves
// unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the C1 control of the
// same value, as every byte from 0xA0 stands for the Latin-1 character.
inline char16_t FromWindows1252(unsigned char byte)
{
    constexpr char16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    return byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : char16_t(byte);
}

}  // namespace tolvane
