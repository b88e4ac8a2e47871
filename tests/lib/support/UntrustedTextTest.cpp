// Text a stranger chose: escaping for print, the printed bound, cutting a
// caller's name, Latin-1 recovery and SIP quoted-pairs.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "Strings.h"
#include "UntrustedText.h"

namespace tolvane::support {
namespace {

using Case = std::pair<std::string, std::string>;

std::string Repeat(const std::string &text, int times)
{
    std::string repeated;
    for (int i = 0; i < times; ++i) {
        repeated += text;
    }
    return repeated;
}

TEST(UntrustedText, EscapeControls)
{
    const Case cases[] = {
        {"Alice Smith", "Alice Smith"},
        {"J\xC3\xBCrgen \xE2\x82\xAC \xF0\x9F\x93\x9E",
         "J\xC3\xBCrgen \xE2\x82\xAC \xF0\x9F\x93\x9E"},
        {"\x1b[2J", "\\x1b[2J"},
        {"\x1b]0;title\a", "\\x1b]0;title\\x07"},
        {"forged\rline\n", "forged\\x0dline\\x0a"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x7f\x1f ", "\\x7f\\x1f "},
        {"\xC2\x80\xC2\x9B"
         "31m\xC2\x9F\xC2\xA0",
         "\\x80\\x9b"
         "31m\\x9f\xC2\xA0"},  // C1; NBSP kept
        {"\x9b"
         "31m",
         "\\x9b"
         "31m"},                              // a lone byte, as an 8-bit terminal reads it
        {"\xC3", "\\xc3"},                    // a sequence cut short
        {"\xE0\x80\xAF", "\\xe0\\x80\\xaf"},  // overlong
        {"\xED\xA0\x80", "\\xed\\xa0\\x80"},  // a surrogate
        {"back\\x1b", "back\\\\x1b"},         // no escape can be forged
        // Bidirectional controls would turn the line around: escaped too.
        {"\xE2\x80\xAE"
         "fdp.exe",
         "\\u202efdp.exe"},
        {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", "\\u202a\\u202b\\u202c\\u202d"},
        {"\xE2\x81\xA6x\xE2\x81\xA7\xE2\x81\xA8y\xE2\x81\xA9", "\\u2066x\\u2067\\u2068y\\u2069"},
        {"\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", "\\u200e\\u200f\\u061c"},
        {"\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA0",
         "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA0"},  // not bidi
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(EscapeControls(c.first), c.second);
    }
    // A path keeps its backslashes (Windows' separators) and nothing else.
    EXPECT_EQ(EscapeControlsOfPath("C:\\cards\\\x1b[2J\xE2\x80\xAE.vcf"),
              "C:\\cards\\\\x1b[2J\\u202e.vcf");
}

TEST(UntrustedText, PrintedBound)
{
    struct Bound {
        std::string text;
        std::size_t limit;
        std::string shown;
    };
    const std::string million = std::string(1000000, '9') + "\x1b[2J";
    const Bound cases[] = {
        {"", 4, "\"\""},
        {"9999", 4, "\"9999\""},
        {"99999", 4, "\"9999\xE2\x80\xA6\" (5 bytes)"},
        {million, 4, "\"9999\xE2\x80\xA6\" (1000004 bytes)"},
        {"\x1b\x1b\x1b", 2, "\"\\x1b\\x1b\xE2\x80\xA6\" (3 bytes)"},
        // A character that would not fit whole is left out whole.
        {"ab\xE2\x82\xAC", 4, "\"ab\xE2\x80\xA6\" (5 bytes)"},
        {"abc\xE2\x82\xAC", 6, "\"abc\xE2\x82\xAC\""},
    };
    for (const Bound &c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(PrintableText(c.text, c.limit), c.shown);
    }
    EXPECT_EQ(PrintableBare("sip:99999\x1b", 8), "sip:9999\xE2\x80\xA6 (10 bytes)");
    EXPECT_EQ(PrintableBare("sip:9\x1b", 8), "sip:9\\x1b");
    EXPECT_EQ(PrintableText(million),
              "\"" + std::string(kPrintedTextLimit, '9') + "\xE2\x80\xA6\" (1000004 bytes)");
}

// A cut that falls on each byte of a character of each width: the whole
// character is kept or left out, and a mark stays with its letter.
TEST(UntrustedText, FitUtf8AtEveryWidth)
{
    constexpr std::size_t kRoom = 8;
    for (const std::string character : {"b", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
        for (std::size_t before = 0; before <= kRoom; ++before) {
            const std::string text = std::string(before, 'a') + character + "z";
            SCOPED_TRACE(text);
            const std::size_t whole = before + character.size();
            const std::size_t expected = whole + 1 <= kRoom ? whole + 1
                                         : whole <= kRoom   ? whole
                                                            : before;
            EXPECT_EQ(FitUtf8(text, kRoom), expected);
        }
    }
    const Case marks[] = {
        // "e" + U+0301 (two bytes): not parted, whichever byte the cut is at.
        {"abcdefge\xCC\x81", "abcdefg"},
        {"abcde\xCC\x81z", "abcde\xCC\x81z"},
        {"abcdefe\xCC\x81", "abcdef"},
        {"abcdee\xCC\x81\xCC\x88", "abcde"},              // two marks
        {"abcdef\xE2\x80\x8D\xF0\x9F\x98\x80", "abcde"},  // a joiner
        // Marks alone past the room: cut at a whole character still.
        {"e\xCC\x81\xCC\x81\xCC\x81\xCC\x81", "e\xCC\x81\xCC\x81\xCC\x81"},
        // Bytes that are no UTF-8 count one each.
        {"abcdefg\xFFz", "abcdefg\xFF"},
    };
    for (const Case &c : marks) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(c.first.substr(0, FitUtf8(c.first, kRoom)), c.second);
    }
    EXPECT_EQ(FitUtf8("", kRoom), 0u);
    EXPECT_EQ(FitUtf8("abc", 0), 0u);
}

TEST(UntrustedText, CutCallerName)
{
    const std::string forty = Repeat("ab", 20);
    const std::string u(39, 'u');
    const std::string han = "\xE7\x8E\x8B";        // a Chinese character
    const std::string kana = "\xE3\x81\x82";       // a hiragana
    const std::string phone = "\xF0\x9F\x93\x9E";  // an emoji, read out by its name
    const Case cases[] = {
        {"Alice", "Alice"},
        {forty, forty},
        {forty + "a", forty},
        // A word boundary in the last quarter: the word it would cut is left out.
        {"Maria Theodora Alexandra Sophie Wittelsbach", "Maria Theodora Alexandra Sophie"},
        // A blank further back is not near the end: the word is cut.
        {"Maria Theodora Alexandra Hohenzollernsche", "Maria Theodora Alexandra Hohenzollernsch"},
        {"Maria Theodora Alexandra von Hohenzo Bb", "Maria Theodora Alexandra von Hohenzo Bb"},
        // The cut falls on a blank: the 40 characters less the blank.
        {std::string(39, 'a') + " " + "tail", std::string(39, 'a')},
        {std::string(40, 'a') + " tail", std::string(40, 'a')},
        // No blank near the end: cut at 40 characters.
        {"Short " + Repeat("ba", 25), "Short " + Repeat("ba", 17)},
        // "99 99 ...": the last whole "99" that is said in time.
        {Repeat("99 ", 42), "99 99 99 99 99 99 99"},
        // Characters, not bytes; never half a character.
        {u + "\xC3\xBC\xC3\xBC", u + "\xC3\xBC"},
        {std::string(38, 'a') + "\xC3\xA9\xC3\xA9\xC3\xA9",
         std::string(38, 'a') + "\xC3\xA9\xC3\xA9"},
        // As long as it takes to say, not as many characters: 12 Chinese
        // characters, 15 digits, 28 kana, 16 letters of a word that is
        // spelled, 1 emoji (which the voice reads out by its name).
        {Repeat(han, 42), Repeat(han, 12)},
        {std::string(127, '7'), std::string(15, '7')},
        {"+49 30 " + std::string(120, '1'), "+49 30 " + std::string(9, '1')},
        {Repeat(kana, 40), Repeat(kana, 28)},
        {std::string(127, 'x'), std::string(16, 'x')},
        {"Ann " + Repeat(phone, 5), "Ann " + phone},
        {Repeat("\xE2\x82\xAC", 45), "\xE2\x82\xAC"},
        // A real name in its script is kept whole.
        {"\xE7\x8E\x8B\xE5\xB0\x8F\xE6\x98\x8E", "\xE7\x8E\x8B\xE5\xB0\x8F\xE6\x98\x8E"},
        {"\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD \xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2",
         "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD \xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2"},
        {"+49 30 1234567", "+49 30 1234567"},
        // A mark stays with its letter: "e" + U+0301 is not split.
        {std::string(39, 'a') + "e\xCC\x81zz", std::string(39, 'a')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first);
        const std::string cut = CutCallerName(c.first);
        EXPECT_EQ(cut, c.second);
        EXPECT_TRUE(IsUtf8(cut));
    }
}

TEST(UntrustedText, RecoverUtf8)
{
    const Case cases[] = {
        {"J\xFCrgen", "J\xC3\xBCrgen"},
        {"J\xC3\xBCrgen", "J\xC3\xBCrgen"},  // UTF-8 already
        {"Ren\xE9 M\xFCller", "Ren\xC3\xA9 M\xC3\xBCller"},
        {"\x80 \x85 \x99 \x9F", "\xE2\x82\xAC \xE2\x80\xA6 \xE2\x84\xA2 \xC5\xB8"},  // 1252
        {"\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},        // none in 1252
        {"\xA0\xFF", "\xC2\xA0\xC3\xBF"},
        {"\xC3", "\xC3\x83"},  // cut short
        {"\xC3(", "\xC3\x83("},
        {"\xE2\x82", "\xC3\xA2\xE2\x80\x9A"},
        {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                                  // overlong
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},                  // a surrogate
        {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC"},  // past U+10FFFF
        {"M\xFC\xC3\xBCller", "M\xC3\xBC\xC3\xBCller"},                    // mixed
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first);
        const std::string recovered = RecoverUtf8(c.first);
        EXPECT_EQ(recovered, c.second);
        EXPECT_TRUE(IsUtf8(recovered));
    }
}

TEST(UntrustedText, UndoQuotedPairs)
{
    const Case cases[] = {
        {"Al\\\"ice \\\\ Bob", "Al\"ice \\ Bob"},
        {"\\A\\l\\i\\c\\e", "Alice"},
        {"trailing\\", "trailing\\"},
        {"\\\\\\", "\\\\"},
        {"not\\\r\\\na pair", "not\\\r\\\na pair"},
        {"\\\xC3\xBC", "\\\xC3\xBC"},
        {"plain", "plain"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(UndoQuotedPairs(c.first), c.second);
    }
}

}  // namespace
}  // namespace tolvane::support
