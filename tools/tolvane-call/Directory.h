// The number directory of --directory: "number,name" lines in UTF-8, or a
// vCard file (told apart by its content: vCard begins with BEGIN:VCARD).
#pragma once

#include <string>
#include <vector>

namespace tolvane::call {

struct DirectoryEntry {
    std::string number;  // as written in the file
    std::string name;    // UTF-8
};

struct Directory {
    std::vector<DirectoryEntry> entries;  // in the order of the file
    // "FILE:LINE: what is wrong" for each vCard card passed over.
    std::vector<std::string> skipped;
};

// Reads the regular file `path` (see ReadUserFile): of at most 1 MiB for
// "number,name" lines, of at most kVCardFileLimit for vCard.  In lines,
// blank lines and everything from a '#' on are ignored; spaces around number
// and name are dropped; the name is everything after the first comma.  False
// with a message in `error` naming the file (and the line, for a bad line);
// a vCard card without a name is passed over and noted in `skipped`.
bool LoadDirectory(const std::string &path, Directory &directory, std::string &error);
// The same for text already read; `name` is used in messages.
bool ParseDirectory(const std::string &text, const std::string &name, Directory &directory,
                    std::string &error);

}  // namespace tolvane::call
