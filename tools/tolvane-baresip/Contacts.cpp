/*
 * Turns a contacts text into a list of entries and finds the one that names a caller. LoadContacts
 * reads the file and ParseContacts takes it line by line; a bad line becomes an entry in problems
 * and the rest still load. Each contact keeps both the address and the number derived from its
 * URI. MatchContact derives the same two from the caller's URI with the same functions, so the two
 * sides compare alike.
 */
#include "Contacts.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Uri.h"

namespace tolvane::baresip {
namespace {

// '\r' counts as blank so that files with CRLF line ends parse the same; std::getline has already
// taken the '\n'.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

std::string Trimmed(const std::string &text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && IsBlank(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// Collects the code point so that its range can be checked as well as the byte pattern. E2 82 AC
// starts as 2, becomes 130 and ends as 8364 (U+20AC). Two-byte overlong forms need no later check,
// as the leads C0 and C1 are refused here.
bool IsUtf8(const std::string &text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        unsigned long code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            code = lead & 0x07;
        } else {
            return false;
        }
        // i + extra is the index of the last byte needed, so a sequence cut off by the end of the
        // text is refused before it is read.
        if (i + extra >= text.size()) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF.
        if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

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
        // Without '<' the whole line is the address and the name stays empty. Such a contact is
        // still listed, but MatchContact passes over it.
        const std::size_t open = line.find('<');
        if (open != std::string::npos) {
            name = Trimmed(line.substr(0, open));
            rest = line.substr(open);
        } else {
            rest = line;
        }
    }
    rest = Trimmed(rest);
    std::string uri;
    if (!rest.empty() && rest[0] == '<') {
        // Whatever follows the '>' is ignored, so parameters after the address do no harm.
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
    if (!IsUtf8(name)) {
        why = "the name is not UTF-8";
        return false;
    }
    contact.name = Trimmed(name);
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
        const std::string line = Trimmed(raw);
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

// Fails only when the file cannot be opened, and then leaves contacts as it was. Otherwise the old
// content is replaced as a whole, even by an empty list; bad lines are reported in
// contacts.problems, not here.
bool LoadContacts(const std::string &path, Contacts &contacts, std::string &error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read contacts file '" + path + "': " + std::strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    contacts = ParseContacts(text.str());
    return true;
}

// Goes through all addresses before any number, so an exact address further down beats a number
// match near the top. Among equals the first in the file wins. The result points into
// contacts.entries and is valid only while that list is unchanged.
const Contact *MatchContact(const Contacts &contacts, const std::string &peerUri)
{
    const std::string address = AddressOfUri(peerUri);
    if (address.empty()) {
        return nullptr;
    }
    for (const Contact &contact : contacts.entries) {
        if (!contact.name.empty() && contact.address == address) {
            return &contact;
        }
    }
    const std::string number = NumberFromUri(peerUri);
    // Without this, a caller with no number would match the first named contact that has none
    // either, as two empty strings are equal.
    if (number.empty()) {
        return nullptr;
    }
    for (const Contact &contact : contacts.entries) {
        if (!contact.name.empty() && contact.number == number) {
            return &contact;
        }
    }
    return nullptr;
}

}  // namespace tolvane::baresip
