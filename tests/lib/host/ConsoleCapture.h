// The console's event lines with the time of each taken off:
// "  0.012s  host  > Ring(1)" becomes "host|> Ring(1)".
#pragma once

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Printed.h"

namespace tolvane::host::testing {

using test::Printed;

inline std::vector<std::string> EventLines(const std::string &printed)
{
    static const std::regex event(R"(^ *\d+\.\d{3}s  (host|worker \d+) +(.*)$)");
    std::vector<std::string> lines;
    std::istringstream in(printed);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch match;
        lines.push_back(std::regex_match(line, match, event) ? match[1].str() + "|" + match[2].str()
                                                             : "?|" + line);
    }
    return lines;
}

}  // namespace tolvane::host::testing
