// Host text on Windows: the ANSI code page, the system's 8-bit text.
#include <windows.h>

#include "HostText.h"
#include "SystemText.h"
#include "UntrustedText.h"

namespace tolvane::host {

std::string ToHostText(const std::string &utf8)
{
    return support::SystemTextFromUtf8(utf8);
}

std::string FromHostText(const std::string &text)
{
    return support::Utf8FromSystemText(text);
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
    return ToHostText(support::PrintableText(FromHostText(text), limit));
}

}  // namespace tolvane::host
