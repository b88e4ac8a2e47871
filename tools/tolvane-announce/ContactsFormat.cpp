/*
 * Adapts ParseContacts to the parse callback of the address book's line format, copying each
 * Contact into an entry with one address and at most one number.
 */
#include "ContactsFormat.h"

#include "Contacts.h"

namespace tolvane::announce {

contacts::LineFormat ContactsFormat()
{
    contacts::LineFormat format;
    format.what = "contacts file";
    format.parse = [](const std::string &text, std::vector<contacts::AddressEntry> &entries,
                      std::vector<std::string> &problems, std::string & /*error*/) {
        const Contacts contacts = ParseContacts(text);
        for (const Contact &contact : contacts.entries) {
            contacts::AddressEntry entry;
            entry.name = contact.name;
            entry.addresses.push_back(contact.address);
            if (!contact.number.empty()) {
                entry.numbers.push_back(contact.number);
            }
            entry.line = contact.line;
            entries.push_back(std::move(entry));
        }
        problems = contacts.problems;
        // Bad lines do not fail the parse: they are reported through `problems`, and the good
        // entries still count.
        return true;
    };
    return format;
}

}  // namespace tolvane::announce
