// The number directory of --directory, read into an address book: a file
// of "number,name" lines in UTF-8 (the book's line format here), or a vCard
// file (told apart by its content: vCard begins with BEGIN:VCARD).
#pragma once

#include <string>

#include "AddressBook.h"

namespace tolvane::call {

// "number,name" lines: blank lines and everything from a '#' on are
// ignored; spaces around number and name are dropped; the name is
// everything after the first comma.  A bad line refuses the whole file.
contacts::LineFormat DirectoryFormat();

// Reads the regular file `path` (see ReadUserFile): of at most 1 MiB for
// lines, of at most kVCardFileLimit for vCard, its numbers read against
// `region`.  False with a message in `error` naming the file (and the line,
// for a bad line); a vCard card without a name is passed over and noted in
// the book's Problems().
bool LoadDirectory(const std::string &path, const std::string &region, contacts::AddressBook &book,
                   std::string &error);

}  // namespace tolvane::call
