/*
 * Trims text and checks UTF-8 one sequence at a time: IsUtf8 steps through a string by the lengths
 * Utf8SequenceAt returns and fails at the first 0, which stands for malformed bytes as well as for
 * a position at or past the end.
 */
#include "Strings.h"

namespace tolvane::host {

std::string Trimmed(const std::string &text, const char *blanks)
{
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::size_t Utf8SequenceAt(const std::string &text, std::size_t at, unsigned long *codePoint)
{
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    if (at >= n) {
        return 0;
    }
    const unsigned char lead = s[at];
    std::size_t length = 0;
    unsigned long cp = 0;
    unsigned long min = 0;
    if (lead < 0x80) {
        length = 1, cp = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, min = 0x80, cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, min = 0x800, cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, min = 0x10000, cp = lead & 0x07;
    } else {
        return 0;
    }
    if (length > n - at) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((s[at + k] & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (s[at + k] & 0x3F);
    }
    // Lead bytes alone do not rule out every bad form: E0 80 80 decodes to 0, below the three-byte
    // minimum 0x800, ED A0 80 to the surrogate U+D800 and F4 90 80 80 to 0x110000, so all three
    // are refused here.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    if (codePoint != nullptr) {
        *codePoint = cp;
    }
    return length;
}

bool IsUtf8(const std::string &text)
{
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8SequenceAt(text, i);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

}  // namespace tolvane::host
