// Host text on Windows: the ANSI code page.
#include <windows.h>

#include "HostText.h"
#include "UntrustedText.h"

namespace tolvane::host {

namespace {

// `text` from code page `from` into code page `to`, through UTF-16; as it
// is when it cannot be read.
std::string Recoded(const std::string &text, UINT from, UINT to)
{
    if (text.empty()) {
        return text;
    }
    const int units =
        MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (units <= 0) {
        return text;
    }
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), &wide[0], units);
    const int bytes = WideCharToMultiByte(to, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        return text;
    }
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(to, 0, wide.data(), units, &out[0], bytes, nullptr, nullptr);
    return out;
}

}  // namespace

std::string ToHostText(const std::string &utf8)
{
    return Recoded(utf8, CP_UTF8, CP_ACP);
}

std::string FromHostText(const std::string &text)
{
    return Recoded(text, CP_ACP, CP_UTF8);
}

std::size_t FitHostText(const std::string &text, std::size_t room)
{
    if (text.size() <= room) {
        return text.size();
    }
    // Whole characters of the ANSI code page, which may take two bytes.
    std::size_t length = 0;
    while (length < room) {
        const std::size_t next = IsDBCSLeadByte(static_cast<BYTE>(text[length])) ? 2 : 1;
        if (length + next > room) {
            break;
        }
        length += next;
    }
    return length;
}

std::string PrintableHostText(const std::string &text, std::size_t limit)
{
    // Escaped as UTF-8, where controls are told apart from the characters
    // of the code page, and turned back into host text.
    return ToHostText(PrintableText(FromHostText(text), limit));
}

}  // namespace tolvane::host
