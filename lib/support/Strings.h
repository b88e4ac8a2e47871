// Small text helpers for what the hosts read from files and events.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::support {

// `c` in ASCII lower or upper case; any other byte as it is, whatever the
// locale (for protocol words and names: "SIP", "BEGIN:VCARD", "DE").
constexpr char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char AsciiUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
// `text` with every byte through AsciiLower or AsciiUpper.
std::string AsciiLowered(std::string_view text);
std::string AsciiUppered(std::string_view text);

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

// Where a comment starts in a file the user writes.
enum class Comments {
    kWholeLine,   // only a line whose first character (past blanks) is '#'
    kAfterBlank,  // also a '#' after a blank: "0301234567   # the plumber"
};

// The lines of a text file the user writes, one at a time: numbered from 1,
// trimmed (Trimmed), blank lines and comments passed over.
class UserLines {
public:
    explicit UserLines(const std::string &text, Comments comments = Comments::kWholeLine)
        : text_(text), comments_(comments)
    {
    }
    // The next line that holds more than a comment, into `line`; false at
    // the end of the text.
    bool Next(std::string &line);
    // The number of the line Next gave last.
    int Number() const { return number_; }

private:
    const std::string &text_;
    const Comments comments_;
    std::size_t at_ = 0;
    int number_ = 0;
};

// How many warnings of one kind a program prints before it counts the rest.
constexpr std::size_t kShownWarnings = 10;

// At most `most` of `lines` (warnings of a file's lines, say), and then, for
// the rest, "... and N more" followed by `what` ("lines skipped").
std::vector<std::string> CappedLines(const std::vector<std::string> &lines, std::size_t most,
                                     const std::string &what);

}  // namespace tolvane::support
