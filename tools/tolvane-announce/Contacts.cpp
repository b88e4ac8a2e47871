/*
 * Reads the contacts text line by line: ParseLine turns a line into either a Contact or a reason,
 * and ParseContacts adds the line number to both. A bad line costs only itself; the entries around
 * it are kept.
 */
#include "Contacts.h"

#include "SipAddress.h"
#include "Strings.h"

namespace tolvane::announce {
namespace {

// One line of the file, not blank and not a comment.  False with `why`
// when it holds no contact.
bool ParseLine(const std::string &line, Contact &contact, std::string &why)
{
    SipAddress address;
    switch (ReadNameAddr(line, address)) {
        case NameAddrStatus::kUnclosedQuote:
            why = "the display name has no closing '\"'";
            return false;
        case NameAddrStatus::kUnclosedBracket:
            why = "the address has no closing '>'";
            return false;
        // kNoUri is left to the empty-address test below, which also refuses a line that was read
        // but gave no address, so both get the same message.
        case NameAddrStatus::kNoUri:
        case NameAddrStatus::kRead:
            break;
    }
    if (address.address.empty()) {
        why = "no sip:, sips: or tel: address";
        return false;
    }
    // Tested after the address, so a line with both faults is reported for its address.
    if (!support::IsUtf8(address.displayName)) {
        why = "the name is not UTF-8";
        return false;
    }
    contact.name = support::Trimmed(address.displayName);
    contact.address = address.address;
    contact.number = address.number;
    return true;
}

}  // namespace

Contacts ParseContacts(const std::string &text)
{
    Contacts contacts;
    support::UserLines lines(text);
    std::string line;
    while (lines.Next(line)) {
        Contact contact;
        std::string why;
        if (ParseLine(line, contact, why)) {
            contact.line = lines.Number();
            contacts.entries.push_back(contact);
        } else {
            contacts.problems.push_back(std::to_string(lines.Number()) + ": " + why);
        }
    }
    return contacts;
}

}  // namespace tolvane::announce
