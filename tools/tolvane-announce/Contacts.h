// baresip's contacts file, as the number-description lookup reads it.  One
// contact a line, as baresip writes them:
//
//     # comment
//     "Alice Example" <sip:2015551@example.com>;presence=p2p
//     Bob <sip:bob@example.com>
//     sip:carol@example.com
#pragma once

#include <string>
#include <vector>

namespace tolvane::announce {

struct Contact {
    std::string name;     // the display name, UTF-8; empty when the line has none
    std::string address;  // its URI's address and number, as SipAddress reads them
    std::string number;
    int line = 0;
};

struct Contacts {
    std::vector<Contact> entries;
    // "LINE: what is wrong" for each line that was skipped.
    std::vector<std::string> problems;
};

// Parses the text of a contacts file.  Blank lines and lines starting with
// '#' are skipped; so are lines that hold no sip:, sips: or tel: URI, and
// names that are not UTF-8, each with a problem noted.
Contacts ParseContacts(const std::string &text);

}  // namespace tolvane::announce
