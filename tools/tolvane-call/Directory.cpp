/*
 * Loads a directory file into an address book. LoadDirectory reads the text, applies the size
 * limits and hands it to AddressBook::Parse together with the line format from DirectoryFormat,
 * whose callback turns "number,name" lines into entries.
 */
#include "Directory.h"

#include <map>
#include <sstream>

#include "Strings.h"
#include "SystemText.h"
#include "UntrustedText.h"
#include "UserFile.h"
#include "VCard.h"

namespace tolvane::call {

contacts::LineFormat DirectoryFormat()
{
    contacts::LineFormat format;
    format.what = "directory file";
    // Stops at the first bad line, with an error that starts with its line number; entries from
    // earlier lines are already in the vector by then.
    format.parse = [](const std::string &text, std::vector<contacts::AddressEntry> &entries,
                      std::vector<std::string> & /*problems*/, std::string &error) {
        std::map<std::string, int> firstLine;
        // A byte order mark left in place would become part of the first line's number.
        const bool bom = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
        std::istringstream lines(bom ? text.substr(3) : text);
        std::string line;
        // Blank and comment lines count too, so the numbers match what an editor shows.
        for (int lineNumber = 1; std::getline(lines, line); ++lineNumber) {
            const auto where = [&] { return std::to_string(lineNumber) + ": "; };
            if (!support::IsUtf8(line)) {
                error = where() + "not valid UTF-8";
                return false;
            }
            // A '#' anywhere starts a comment, even inside a name: "200,Desk #4" gives the name
            // "Desk".
            const std::size_t hash = line.find('#');
            if (hash != std::string::npos) {
                line.resize(hash);
            }
            line = support::Trimmed(line);
            if (line.empty()) {
                continue;
            }
            // Only the first comma separates, so "200,Smith, Anna" gives number "200" and name
            // "Smith, Anna".
            const std::size_t comma = line.find(',');
            if (comma == std::string::npos) {
                error = where() + "expected \"number,name\", found no comma";
                return false;
            }
            const std::string number = support::Trimmed(line.substr(0, comma));
            const std::string name = support::Trimmed(line.substr(comma + 1));
            if (number.empty()) {
                error = where() + "the number before the comma is empty";
                return false;
            }
            if (name.empty()) {
                error = where() + "the name after the comma is empty";
                return false;
            }
            // Numbers are compared as trimmed text: "555 100" and "555100" are not duplicates
            // here.
            const auto earlier = firstLine.find(number);
            if (earlier != firstLine.end()) {
                error = where() + "number " + support::EscapeControls(number) +
                        " is already listed on line " + std::to_string(earlier->second);
                return false;
            }
            firstLine[number] = lineNumber;
            contacts::AddressEntry entry;
            entry.name = name;
            entry.numbers.push_back(number);
            entry.line = lineNumber;
            entries.push_back(std::move(entry));
        }
        return true;
    };
    return format;
}

bool LoadDirectory(const std::string &path, const std::string &region, contacts::AddressBook &book,
                   std::string &error)
{
    std::string text;
    // vCard may be larger (address books keep photos in it): read up to its
    // limit, and hold lines to theirs.
    const std::string shown = support::PrintableSystemText(path);
    if (!contacts::ReadUserFile(path, contacts::kVCardFileLimit, text, error)) {
        error = "cannot read directory file '" + shown + "': " + error;
        return false;
    }
    // Text of exactly kUserFileLimit bytes still passes; beyond that, only vCard text does.
    if (text.size() > contacts::kUserFileLimit && !contacts::IsVCardText(text)) {
        error = "cannot read directory file '" + shown + "': it is larger than " +
                contacts::UserFileLimitText(contacts::kUserFileLimit) + ", the most that is read";
        return false;
    }
    return contacts::AddressBook::Parse(text, path, DirectoryFormat(), region, book, error);
}

}  // namespace tolvane::call
