// Small text helpers: escapes decoded.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Strings.h"

namespace tolvane::support {
namespace {

TEST(Strings, HexEscapesDecoded)
{
    const std::pair<const char *, const char *> cases[] = {
        {"%41%62", "Ab"}, {"%e2%82%ac", "\xE2\x82\xAC"},
        {"100%", "100%"}, {"%4", "%4"},
        {"%%41", "%A"},   {"%g1", "%g1"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DecodeHexEscapes(c.first, '%'), c.second) << c.first;
    }
}

// The lines of a file the user writes: numbered as in an editor, trimmed,
// blank lines and comments passed over, a '#' after a blank a comment only
// where the file says so.
TEST(Strings, UserLines)
{
    const std::string text =
        "# heading\r\n"
        "  one  \r\n"
        "\n"
        "two # a note\n"
        "th#ree\t#\n"
        "   # indented\n"
        "#\n"
        "four";
    const auto read = [&text](Comments comments) {
        std::vector<std::pair<int, std::string>> lines;
        UserLines reader(text, comments);
        std::string line;
        while (reader.Next(line)) {
            lines.emplace_back(reader.Number(), line);
        }
        return lines;
    };
    using Lines = std::vector<std::pair<int, std::string>>;
    EXPECT_EQ(read(Comments::kWholeLine),
              (Lines{{2, "one"}, {4, "two # a note"}, {5, "th#ree\t#"}, {8, "four"}}));
    EXPECT_EQ(read(Comments::kAfterBlank),
              (Lines{{2, "one"}, {4, "two"}, {5, "th#ree"}, {8, "four"}}));
}

TEST(Strings, CappedLines)
{
    const std::vector<std::string> three = {"a", "b", "c"};
    EXPECT_EQ(CappedLines(three, 3, "skipped"), three);
    EXPECT_EQ(CappedLines(three, 1, "skipped"),
              (std::vector<std::string>{"a", "... and 2 more skipped"}));
}

}  // namespace
}  // namespace tolvane::support
