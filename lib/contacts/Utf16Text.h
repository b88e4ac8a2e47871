// Files written in UTF-16, as some address books export their cards.
#pragma once

#include <string>

namespace tolvane::contacts {

// Whether `bytes` start with a UTF-16 byte order mark (FF FE, little-endian;
// FE FF, big-endian).
bool IsUtf16Text(const std::string &bytes);

// The UTF-16 text `bytes` (with its byte order mark) as UTF-8, without the
// mark; a unit that makes no character (a lone surrogate, an odd last byte)
// becomes U+FFFD.
std::string Utf8FromUtf16(const std::string &bytes);

}  // namespace tolvane::contacts
