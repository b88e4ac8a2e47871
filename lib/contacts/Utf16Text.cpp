/*
 * Recognises UTF-16 by its byte order mark and converts it to UTF-8, joining surrogate pairs on
 * the way. The conversion does not check the mark itself, so IsUtf16Text should have accepted the
 * bytes first.
 */
#include "Utf16Text.h"

#include "Strings.h"

namespace tolvane::contacts {
namespace {

constexpr unsigned long kReplacement = 0xFFFD;

}  // namespace

bool IsUtf16Text(const std::string &bytes)
{
    return bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') ||
                                 (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
}

std::string Utf8FromUtf16(const std::string &bytes)
{
    const bool little = bytes.size() >= 2 && bytes[0] == '\xFF';
    const auto unitAt = [&bytes, little](std::size_t at) {
        const auto first = static_cast<unsigned char>(bytes[at]);
        const auto second = static_cast<unsigned char>(bytes[at + 1]);
        return little ? static_cast<unsigned long>(first | (second << 8))
                      : static_cast<unsigned long>((first << 8) | second);
    };
    std::string out;
    out.reserve(bytes.size() / 2 + bytes.size() / 8);
    std::size_t at = 2;
    for (; at + 1 < bytes.size(); at += 2) {
        const unsigned long unit = unitAt(at);
        // The low half is looked at only if both its bytes are there.
        if (unit >= 0xD800 && unit <= 0xDBFF && at + 3 < bytes.size()) {
            const unsigned long low = unitAt(at + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                support::AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                // Passes the low half; the loop's own step passes the high one.
                at += 2;
                continue;
            }
        }
        // After a lone high surrogate, the next unit is still converted by itself.
        support::AppendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? kReplacement : unit);
    }
    if (at < bytes.size()) {
        support::AppendUtf8(out, kReplacement);
    }
    return out;
}

}  // namespace tolvane::contacts
