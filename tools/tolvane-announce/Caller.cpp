/*
 * Fills a RingingCall in a fixed order: the identity fields, the withheld test, then the name. The
 * withheld test returns early, so neither the address book nor the display name is consulted for
 * such a call. A contact that is found ends the search, even if its name is empty.
 */
#include "Caller.h"

#include "Strings.h"
#include "UntrustedText.h"
#include "Withheld.h"

namespace tolvane::announce {

// Trimmed again after the cut, which can end just behind a space.
std::string NameFromCaller(const std::string &displayName)
{
    // Decoded, not dropped, and short: no caller can make an announcement
    // long.
    return support::Trimmed(support::CutCallerName(support::Trimmed(displayName)));
}

namespace {

bool AtAnonymousInvalid(const std::string &address)
{
    const std::string host = "@anonymous.invalid";
    const std::size_t at = address.find(host);
    return at != std::string::npos &&
           (at + host.size() == address.size() || address[at + host.size()] == ':');
}

}  // namespace

RingingCall ResolveCaller(const std::string &source, const IncomingCall &call,
                          const contacts::AddressBook *contacts)
{
    RingingCall resolved;
    resolved.source = source;
    resolved.id = call.id;
    const SipAddress &caller = call.caller;
    const std::string &number = caller.number;
    // Set before the withheld test, so a withheld call still carries the number the source read.
    resolved.number = number;
    resolved.line = call.line;
    if (contacts::IsWithheld(number) || AtAnonymousInvalid(caller.address)) {
        resolved.withheld = true;
        resolved.note = "withheld";
        return resolved;
    }
    const contacts::AddressEntry *contact =
        contacts == nullptr ? nullptr : contacts->Find(caller.address, number);
    if (contact != nullptr) {
        resolved.description = contact->name;
        resolved.note = contact->Where();
        resolved.categories = contact->categories;
    } else if (caller.hasDisplayName) {
        const std::string name = NameFromCaller(caller.displayName);
        if (!name.empty()) {
            resolved.description = name;
            resolved.note = "display name";
        }
    }
    return resolved;
}

}  // namespace tolvane::announce
