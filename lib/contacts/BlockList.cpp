#include "BlockList.h"

#include "Strings.h"
#include "UntrustedText.h"

namespace tolvane::contacts {
namespace {

// How much of a refused line its warning shows.
constexpr std::size_t kShownLine = 60;

// Whether `line` is written as a phone number: digits, with '+', '*', '#'
// and the separators a number is written with (PhoneNumbers reads such a
// line), or a tel: URI.
bool LooksLikeNumber(const std::string &line)
{
    const std::string number = line.compare(0, 4, "tel:") == 0 ? line.substr(4) : line;
    return !number.empty() &&
           number.find_first_not_of("0123456789+*# \t-.()/[]") == std::string::npos &&
           number.find_first_of("0123456789") != std::string::npos;
}

}  // namespace

LineFormat BlockListFormat()
{
    LineFormat format;
    format.what = "block file";
    format.parse = [](const std::string &text, std::vector<AddressEntry> &entries,
                      std::vector<std::string> &problems, std::string & /*error*/) {
        support::UserLines lines(text, support::Comments::kAfterBlank);
        std::string line;
        while (lines.Next(line)) {
            const std::string where = std::to_string(lines.Number()) + ": ";
            if (!support::IsUtf8(line)) {
                problems.push_back(where + "not UTF-8");
                continue;
            }
            AddressEntry entry;
            entry.name = line;
            entry.line = lines.Number();
            if (line.back() == '*') {
                const std::string prefix = support::Trimmed(line.substr(0, line.size() - 1));
                if (prefix.find_first_of("0123456789") == std::string::npos) {
                    problems.push_back(where + "a prefix without a digit");
                    continue;
                }
                entry.prefixes.push_back(prefix);
            } else if (line.find_first_of(" \t") != std::string::npos && !LooksLikeNumber(line)) {
                // Words with blanks between them are no number and no SIP
                // user: most likely a note that lacks its '#'.
                problems.push_back(where + support::PrintableText(line, kShownLine) +
                                   " is no number, prefix or single word (a note after a "
                                   "number starts with a blank and '#')");
                continue;
            } else {
                entry.numbers.push_back(line);
            }
            entries.push_back(std::move(entry));
        }
        return true;
    };
    return format;
}

}  // namespace tolvane::contacts
