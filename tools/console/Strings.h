// Small text helpers for what the hosts read from files and events.
#pragma once

#include <string>

namespace tolvane::host {

// `text` without the characters of `blanks` at either end.
std::string Trimmed(const std::string &text, const char *blanks = " \t\r");

// `text` with each `mark` followed by two hex digits (either case) turned
// into the byte they spell: URI percent-escapes ("%2B" with '%'), quoted-
// printable ("=C3=BC" with '=').  A `mark` not followed by two hex digits
// stays as it is.
std::string DecodeHexEscapes(const std::string &text, char mark);

// Whether `text` is well-formed UTF-8: no stray or missing continuation
// bytes, overlong forms, surrogates or code points past U+10FFFF.
bool IsUtf8(const std::string &text);

// The length of the well-formed UTF-8 sequence that starts at byte `at` of
// `text` (1 to 4, with its code point in `codePoint` when given), or 0 when
// none starts there.
std::size_t Utf8SequenceAt(const std::string &text, std::size_t at,
                           unsigned long *codePoint = nullptr);

// Appends the code point `codePoint` (up to U+10FFFF) to `out` as UTF-8.
void AppendUtf8(std::string &out, unsigned long codePoint);

}  // namespace tolvane::host
