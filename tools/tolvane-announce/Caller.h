// From a source's incoming call to the call the announcer tracks: the
// number, the name (UTF-8, made host text only where the plug-in takes
// them) and where the name came from.
#pragma once

#include <string>

#include "AddressBook.h"
#include "CallSource.h"
#include "CallTracker.h"

namespace tolvane::announce {

// The name a caller sent (a SIP display name, UTF-8 as its source made it),
// as the announcer takes it: the one place where a name is taken from the
// caller.  Empty when none is
// worth announcing.
std::string NameFromCaller(const std::string &displayName);

// The call `call` of `source` resolved: the number the source read; the name from the user's
// contacts (by the URI's address, else by the number), else the caller's own display name, with
// `note` saying which.  A caller who withheld the number (see contacts::IsWithheld, or a URI at
// anonymous.invalid) gets no name at all, from the contacts or their own, and the note "withheld".
// `contacts` may be null.
RingingCall ResolveCaller(const std::string &source, const IncomingCall &call,
                          const contacts::AddressBook *contacts);

}  // namespace tolvane::announce
