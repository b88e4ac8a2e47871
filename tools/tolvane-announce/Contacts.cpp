#include "Contacts.h"

#include <sstream>

#include "Strings.h"
#include "Uri.h"

namespace tolvane::announce {
namespace {

// One line of the file, not blank and not a comment.  False with `why`
// when it holds no contact.
bool ParseLine(const std::string &line, Contact &contact, std::string &why)
{
    std::string rest;
    std::string name;
    if (line[0] == '"') {
        // A quoted display name; '\' escapes the next character.
        std::size_t at = 1;
        bool closed = false;
        for (; at < line.size(); ++at) {
            if (line[at] == '\\' && at + 1 < line.size()) {
                name += line[++at];
            } else if (line[at] == '"') {
                closed = true;
                break;
            } else {
                name += line[at];
            }
        }
        if (!closed) {
            why = "the display name has no closing '\"'";
            return false;
        }
        rest = line.substr(at + 1);
    } else {
        const std::size_t open = line.find('<');
        if (open != std::string::npos) {
            name = host::Trimmed(line.substr(0, open));
            rest = line.substr(open);
        } else {
            rest = line;
        }
    }
    rest = host::Trimmed(rest);
    std::string uri;
    if (!rest.empty() && rest[0] == '<') {
        const std::size_t close = rest.find('>');
        if (close == std::string::npos) {
            why = "the address has no closing '>'";
            return false;
        }
        uri = rest.substr(1, close - 1);
    } else {
        uri = rest;
    }
    contact.address = AddressOfUri(uri);
    if (contact.address.empty()) {
        why = "no sip:, sips: or tel: address";
        return false;
    }
    if (!host::IsUtf8(name)) {
        why = "the name is not UTF-8";
        return false;
    }
    contact.name = host::Trimmed(name);
    contact.number = NumberFromUri(uri);
    return true;
}

}  // namespace

Contacts ParseContacts(const std::string &text)
{
    Contacts contacts;
    std::istringstream lines(text);
    std::string raw;
    int number = 0;
    while (std::getline(lines, raw)) {
        ++number;
        const std::string line = host::Trimmed(raw);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        Contact contact;
        std::string why;
        if (ParseLine(line, contact, why)) {
            contact.line = number;
            contacts.entries.push_back(contact);
        } else {
            contacts.problems.push_back(std::to_string(number) + ": " + why);
        }
    }
    return contacts;
}

}  // namespace tolvane::announce
