#include "Strings.h"

#include <algorithm>

#include "common/Utf8.h"

namespace tolvane::support {

std::string Trimmed(const std::string &text, const char *blanks)
{
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string AsciiLowered(std::string_view text)
{
    std::string out(text);
    for (char &c : out) {
        c = AsciiLower(c);
    }
    return out;
}

std::string AsciiUppered(std::string_view text)
{
    std::string out(text);
    for (char &c : out) {
        c = AsciiUpper(c);
    }
    return out;
}

bool UserLines::Next(std::string &line)
{
    while (at_ < text_.size()) {
        const std::size_t end = std::min(text_.find('\n', at_), text_.size());
        std::string raw = text_.substr(at_, end - at_);
        at_ = end + 1;
        ++number_;
        if (comments_ == Comments::kAfterBlank) {
            for (std::size_t hash = raw.find('#'); hash != std::string::npos;
                 hash = raw.find('#', hash + 1)) {
                if (hash == 0 || raw[hash - 1] == ' ' || raw[hash - 1] == '\t') {
                    raw.resize(hash);
                    break;
                }
            }
        }
        line = Trimmed(raw);
        if (!line.empty() && line[0] != '#') {
            return true;
        }
    }
    return false;
}

std::vector<std::string> CappedLines(const std::vector<std::string> &lines, std::size_t most,
                                     const std::string &what)
{
    if (lines.size() <= most) {
        return lines;
    }
    std::vector<std::string> capped(lines.begin(), lines.begin() + static_cast<long>(most));
    capped.push_back("... and " + std::to_string(lines.size() - most) + " more " + what);
    return capped;
}

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::string DecodeHexEscapes(const std::string &text, char mark)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int high = text[i] == mark && i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
        const int low = high >= 0 ? HexValue(text[i + 2]) : -1;
        if (low >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::size_t Utf8SequenceAt(const std::string &text, std::size_t at, unsigned long *codePoint)
{
    if (at >= text.size()) {
        return 0;
    }
    char32_t cp = 0;
    const std::size_t length =
        DecodeUtf8(reinterpret_cast<const unsigned char *>(text.data()) + at, text.size() - at, cp);
    if (length != 0 && codePoint != nullptr) {
        *codePoint = cp;
    }
    return length;
}

void AppendUtf8(std::string &out, unsigned long cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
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

}  // namespace tolvane::support
