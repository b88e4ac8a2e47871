// From a source's incoming call to the call the announcer tracks: the URI
// read once, the number and the name turned into host text once, and where
// the name came from.
#pragma once

#include <string>

#include "CallSource.h"
#include "CallTracker.h"
#include "Contacts.h"

namespace tolvane::announce {

// The name a caller sent (a SIP display name), as the announcer takes it:
// the one place where a name is taken from the caller.  Empty when none is
// worth announcing.
std::string NameFromCaller(const std::string &displayName);

// The call `call` of `source` resolved: the number from the source, else
// from the URI; the name from the user's contacts (by the URI), else the
// caller's own display name, with `note` saying which.
RingingCall ResolveCaller(const std::string &source, const IncomingCall &call,
                          const Contacts &contacts);

}  // namespace tolvane::announce
