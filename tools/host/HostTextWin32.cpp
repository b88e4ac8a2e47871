// Host text on Windows: the ANSI code page.
#include <windows.h>

#include "HostText.h"
#include "UntrustedText.h"

namespace tolvane::host {

std::string ToHostText(const std::string &utf8)
{
    if (utf8.empty()) {
        return utf8;
    }
    const int units =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (units <= 0) {
        return utf8;
    }
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], units);
    const int bytes =
        WideCharToMultiByte(CP_ACP, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        return utf8;
    }
    std::string ansi(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), units, &ansi[0], bytes, nullptr, nullptr);
    return ansi;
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
    std::string utf8 = text;
    const int units =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (units > 0) {
        std::wstring wide(static_cast<std::size_t>(units), L'\0');
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], units);
        const int bytes =
            WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
        if (bytes > 0) {
            utf8.assign(static_cast<std::size_t>(bytes), '\0');
            WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, &utf8[0], bytes, nullptr, nullptr);
        }
    }
    return ToHostText(PrintableText(utf8, limit));
}

}  // namespace tolvane::host
