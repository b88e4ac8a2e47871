#include "Strings.h"

#include "common/Utf8.h"

namespace tolvane::host {

std::string Trimmed(const std::string &text, const char *blanks)
{
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool IsUtf8(const std::string &text)
{
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        char32_t cp = 0;
        const std::size_t length = DecodeUtf8(s + i, n - i, cp);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

}  // namespace tolvane::host
