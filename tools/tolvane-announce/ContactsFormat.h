// baresip's contacts file as a line format of the address book: a contacts
// file, a vCard file or a folder of them are all read through one
// contacts::AddressBook.
#pragma once

#include "AddressBook.h"

namespace tolvane::announce {

// Each named contact is an entry with its URI's address (matched whole) and
// its URI's user part (matched as a number, else as written).
contacts::LineFormat ContactsFormat();

}  // namespace tolvane::announce
