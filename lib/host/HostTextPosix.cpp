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
    return support::FitUtf8(text, room);  // whole characters, a mark kept with its letter
}

std::string PrintableHostText(const std::string &text, std::size_t limit)
{
    return support::PrintableText(text, limit);  // host text is UTF-8 here
}

}  // namespace tolvane::host
