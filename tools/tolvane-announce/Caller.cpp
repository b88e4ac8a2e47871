#include "Caller.h"

#include "HostText.h"
#include "Uri.h"

namespace tolvane::announce {

std::string NameFromCaller(const std::string &displayName)
{
    return displayName;
}

RingingCall ResolveCaller(const std::string &source, const IncomingCall &call,
                          const Contacts &contacts)
{
    RingingCall resolved;
    resolved.source = source;
    resolved.id = call.id;
    const UriParts peer = ParseUri(call.peerUri);
    resolved.number = host::ToHostText(call.number.empty() ? peer.number : call.number);
    if (const Contact *contact = MatchContact(contacts, peer)) {
        resolved.description = host::ToHostText(contact->name);
        resolved.note = "contacts, line " + std::to_string(contact->line);
    } else if (call.hasName) {
        const std::string name = NameFromCaller(call.name);
        if (!name.empty()) {
            resolved.description = host::ToHostText(name);
            resolved.note = "display name";
        }
    }
    return resolved;
}

}  // namespace tolvane::announce
