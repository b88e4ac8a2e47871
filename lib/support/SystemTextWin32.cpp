// System text on Windows: the ANSI code page.
#include <windows.h>

#include "SystemText.h"
#include "UntrustedText.h"

namespace tolvane::support {
namespace {

// `text` from code page `from` into code page `to`, through UTF-16; as it
// was when it cannot be converted.
std::string Converted(const std::string &text, UINT from, UINT to)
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

std::string SystemTextFromUtf8(const std::string &utf8)
{
    return Converted(utf8, CP_UTF8, CP_ACP);
}

std::string Utf8FromSystemText(const std::string &text)
{
    return Converted(text, CP_ACP, CP_UTF8);
}

std::string PrintableSystemText(const std::string &text)
{
    // Escaped as UTF-8, where controls are told apart from the characters
    // of the code page; the escapes are ASCII, which every code page keeps.
    return SystemTextFromUtf8(EscapeControlsOfPath(Utf8FromSystemText(text)));
}

}  // namespace tolvane::support
