// Callers who withhold their number.
#pragma once

#include <string>

namespace tolvane::contacts {

// Whether a caller's number (a SIP URI's user part, a tel: URI's number, or
// the number a host was given) says the number is withheld: empty,
// "anonymous" (as in anonymous@anonymous.invalid), "unavailable" or
// "restricted", in any case and with blanks around.  Such a caller is looked
// up by nobody.
bool IsWithheld(const std::string &number);

}  // namespace tolvane::contacts
