/*
 * Folds UTF-8 text one code point at a time, so that two texts can be compared by their folded
 * bytes.
 */
#include "TextCase.h"

#include "Strings.h"

namespace tolvane::contacts {

std::string FoldedCase(const std::string &utf8)
{
    std::string folded;
    folded.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        unsigned long codePoint = 0;
        const std::size_t length = support::Utf8SequenceAt(utf8, at, &codePoint);
        // A byte that starts no well-formed sequence is copied alone, and decoding resumes at the
        // byte after it.
        if (length == 0) {
            folded += utf8[at++];
            continue;
        }
        if (codePoint < 0x80) {
            folded += support::AsciiLower(static_cast<char>(codePoint));
        } else {
            support::AppendUtf8(folded, FoldedCodePoint(codePoint));
        }
        at += length;
    }
    return folded;
}

bool SameButCase(const std::string &a, const std::string &b)
{
    return FoldedCase(a) == FoldedCase(b);
}

}  // namespace tolvane::contacts
