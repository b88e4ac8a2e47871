// The callers the user never wants to hear (tolvane-announce --block FILE):
// one number or number prefix a line,
//
//     # comment
//     +49 30 1234567
//     0900*           # a '#' after a blank starts a note
//     +44 70*
//
// matched as the address books match: a number whatever the form of either
// (national, international, tel: URI; those without a country code read as
// the region's), a prefix (ending in '*') as NumberPrefixes reads it, and a
// line that is no number (a SIP user such as "spam") as written.  A line of
// words with blanks between them that is not written as a number can name
// no caller: it is refused with a warning, never kept as an entry nothing
// matches.  A vCard
// file or folder of the callers to block serves as well.  It is read, and
// read again when it changes, as a WatchedAddressBook with this format.
#pragma once

#include "AddressBook.h"

namespace tolvane::contacts {

// The block file's own format, for a WatchedAddressBook: each line becomes
// an entry whose name is the line as written.
LineFormat BlockListFormat();

}  // namespace tolvane::contacts
