// Case-insensitive comparison of the words users write (a vCard's
// CATEGORIES, a file name's ending), in every script: "ÄRZTE" is "ärzte",
// "ΣΟΦΊΑ" is "σοφία".  One fold for the whole program.
#pragma once

#include <string>

namespace tolvane::contacts {

// `utf8` with every character in one case: simple case folding, one
// character for each (upper, title and lower case alike; "ẞ" and "ß" are
// one, as are final and medial sigma).  Bytes that are not well-formed
// UTF-8 are kept as they are.  The fold is the system's: the C library's
// Unicode tables on POSIX, Windows' own on Windows.
std::string FoldedCase(const std::string &utf8);

// Whether `a` and `b` are the same text but for case.
bool SameButCase(const std::string &a, const std::string &b);

// The case fold of one code point (TextCasePosix.cpp, TextCaseWin32.cpp).
unsigned long FoldedCodePoint(unsigned long codePoint);

}  // namespace tolvane::contacts
