// Host text on POSIX: the module reads UTF-8.
#include "HostText.h"
#include "UntrustedText.h"

namespace tolvane::host {

std::string ToHostText(const std::string &utf8)
{
    return utf8;  // the POSIX module reads host text as UTF-8
}

std::string FromHostText(const std::string &text)
{
    return text;  // the same text: host text is UTF-8 here
}

std::size_t FitHostText(const std::string &text, std::size_t room)
{
    if (text.size() <= room) {
        return text.size();
    }
    std::size_t length = room;
    // Do not leave the start of a UTF-8 sequence without its end.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
        --length;
    }
    return length;
}

std::string PrintableHostText(const std::string &text, std::size_t limit)
{
    return PrintableText(text, limit);  // host text is UTF-8 here
}

}  // namespace tolvane::host
