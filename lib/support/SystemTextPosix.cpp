// System text on POSIX: UTF-8, as the terminal reads it.
#include "SystemText.h"

#include "UntrustedText.h"

namespace tolvane::support {

std::string SystemTextFromUtf8(const std::string &utf8)
{
    return utf8;
}

std::string Utf8FromSystemText(const std::string &text)
{
    return text;
}

std::string PrintableSystemText(const std::string &text)
{
    return EscapeControlsOfPath(text);
}

}  // namespace tolvane::support
