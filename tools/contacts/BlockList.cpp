/*
 * Turns the text of a block file into address entries. A line ending in '*' gives an entry with a
 * prefix, any other an entry with the line as a number, and both take the whole line as their
 * name. Bad lines are reported and passed over, so the parse as a whole succeeds.
 */
#include "BlockList.h"

#include <sstream>

#include "Strings.h"

namespace tolvane::host {

LineFormat BlockListFormat()
{
    LineFormat format;
    format.what = "block file";
    format.parse = [](const std::string &text, std::vector<AddressEntry> &entries,
                      std::vector<std::string> &problems, std::string & /*error*/) {
        std::istringstream lines(text);
        std::string raw;
        int number = 0;
        while (std::getline(lines, raw)) {
            // Counted before blank and comment lines are skipped, so that problems and entries
            // carry the line's place in the file.
            ++number;
            const std::string line = Trimmed(raw);
            if (line.empty() || line[0] == '#') {
                continue;
            }
            if (!IsUtf8(line)) {
                problems.push_back(std::to_string(number) + ": not UTF-8");
                continue;
            }
            AddressEntry entry;
            entry.name = line;
            entry.line = number;
            if (line.back() == '*') {
                // "0900 *" gives "0900"; a lone '*' leaves an empty prefix, refused below for want
                // of a digit.
                const std::string prefix = Trimmed(line.substr(0, line.size() - 1));
                if (prefix.find_first_of("0123456789") == std::string::npos) {
                    problems.push_back(std::to_string(number) + ": a prefix without a digit");
                    continue;
                }
                entry.prefixes.push_back(prefix);
            } else {
                entry.numbers.push_back(line);
            }
            entries.push_back(std::move(entry));
        }
        return true;
    };
    return format;
}

}  // namespace tolvane::host
