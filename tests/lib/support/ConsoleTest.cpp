// The console's lines as they reach stdout: the plug-in's texts end in line
// feeds (some in two, some in none), and each becomes exactly its lines,
// with no empty or indented-empty line after it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Console.h"
#include "Printed.h"

namespace tolvane::support {
namespace {

using test::Printed;

TEST(Console, EachTextIsExactlyItsLines)
{
    struct Case {
        std::string text;
        std::vector<std::string> lines;  // "<" stands for the time and thread
    };
    const std::string under(20, ' ');
    const Case cases[] = {
        // A speak failure ends in two line feeds.
        {"Couldn't speak with voice, rc = 1 = 0x00000001.\n\n",
         {"<Couldn't speak with voice, rc = 1 = 0x00000001."}},
        {"Tolvane: Voice created.\n", {"<Tolvane: Voice created."}},
        {"Tolvane: Voice released.", {"<Tolvane: Voice released."}},
        {"crlf\r\n\r\n\r\n", {"<crlf"}},
        {"first\nsecond\n\n", {"<first", under + "second"}},
        {"", {"<"}},
    };
    // Never destroyed, as every console.
    static Console *const console = new Console("test", false);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string printed = Printed([&] { console->Event(c.text); });
        const std::string lead =
            std::regex_replace(printed, std::regex("^ *[0-9]+\\.[0-9]{3}s  host      "), "<");
        std::string expected;
        for (const std::string &line : c.lines) {
            expected += line + "\n";
        }
        EXPECT_EQ(lead, expected);
    }
}

}  // namespace
}  // namespace tolvane::support
