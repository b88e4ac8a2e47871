// Small text helpers for what the hosts read from files and events.
#pragma once

#include <string>

namespace tolvane::host {

// `text` without the characters of `blanks` at either end.
std::string Trimmed(const std::string &text, const char *blanks = " \t\r");

// Whether `text` is well-formed UTF-8: no stray or missing continuation
// bytes, overlong forms, surrogates or code points past U+10FFFF.
bool IsUtf8(const std::string &text);

}  // namespace tolvane::host
