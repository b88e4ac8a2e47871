// A source's incoming call resolved: the number, the name and where the name
// came from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Caller.h"
#include "ContactsFormat.h"

namespace tolvane::announce {
namespace {

TEST(Caller, NumberAndNameComeFromTheBestPlace)
{
    std::vector<contacts::AddressEntry> entries;
    std::vector<std::string> problems;
    std::string error;
    ASSERT_TRUE(
        ContactsFormat().parse("\"Office\" <sip:201@pbx.example>\n"
                               "\"Mobile\" <sip:+49301234567@other.example>\n"
                               "\"Bob\" <sip:bob@example.com>\n"
                               "\"Maria Theodora Alexandra Sophie Wittelsbach of Bavaria\" "
                               "<sip:333@x>\n",
                               entries, problems, error));
    for (contacts::AddressEntry &entry : entries) {
        entry.file = "contacts";
    }
    const contacts::AddressBook contacts = contacts::AddressBook::Of(entries, "DE");
    struct Case {
        const char *uri;
        const char *number;  // the source's own, "" for none
        const char *name;    // the display name sent, nullptr for none
        const char *wantNumber;
        const char *wantName;
        const char *wantNote;
    };
    const Case cases[] = {
        // The whole address, then the user part, names a contact; the
        // contact wins over the display name.
        {"sip:201@pbx.example;transport=udp", "", "Caller", "201", "Office", "contacts, line 1"},
        {"sip:%2B49301234567@gw", "", nullptr, "+49301234567", "Mobile", "contacts, line 2"},
        // The number in another form, from the URI or from the source.
        {"sip:0301234567@gw;user=phone", "", "Caller", "0301234567", "Mobile", "contacts, line 2"},
        {"tel:+49-30-1234567", "", nullptr, "+49-30-1234567", "Mobile", "contacts, line 2"},
        {"sip:x@y", "0049 30 1234567", nullptr, "0049 30 1234567", "Mobile", "contacts, line 2"},
        // A user part that is no number: as written.
        {"sip:bob@elsewhere.example", "", nullptr, "bob", "Bob", "contacts, line 3"},
        // An extension matches only itself.
        {"sip:+49201@gw", "", nullptr, "+49201", "", ""},
        // No contact: the caller's display name.
        {"sip:999@x", "", "Zoe", "999", "Zoe", "display name"},
        {"sip:999@x", "", "", "999", "", ""},
        {"sip:999@x", "", nullptr, "999", "", ""},
        // A number the source has apart from the URI is the one announced.
        {"sip:alice@x", "555", "Alice", "555", "Alice", "display name"},
        // A stranger's name is short: cut to 40 characters at a word
        // boundary, blanks dropped; the user's own contact is not cut.  (Its
        // bytes are made UTF-8 by its source: see TwinkleCall.)
        {"sip:999@x", "", "Maria Theodora Alexandra Sophie Wittelsbach of Bavaria", "999",
         "Maria Theodora Alexandra Sophie", "display name"},
        {"sip:999@x", "", "  ", "999", "", ""},
        {"sip:333@x", "", "Caller", "333", "Maria Theodora Alexandra Sophie Wittelsbach of Bavaria",
         "contacts, line 4"},
        // Withheld: no name at all, not even the caller's own.
        {"sip:anonymous@anonymous.invalid", "", "Anonymous", "anonymous", "", "withheld"},
        {"sip:Anonymous@pbx.example", "", "Anonymous", "Anonymous", "", "withheld"},
        {"sip:201@anonymous.invalid", "", "Office?", "201", "", "withheld"},
        {"sip:restricted@gw", "", nullptr, "restricted", "", "withheld"},
        {"sip:pbx.example", "", "Somebody", "", "", "withheld"},
        {"", "", nullptr, "", "", "withheld"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.uri);
        // As a source hands it over: the URI read, its own number if any.
        IncomingCall call;
        call.id = "7";
        call.caller = ReadSipUri(c.uri);
        if (*c.number != '\0') {
            call.caller.number = c.number;
        }
        call.caller.hasDisplayName = c.name != nullptr;
        call.caller.displayName = c.name != nullptr ? c.name : "";
        const RingingCall resolved = ResolveCaller("twinkle", call, &contacts);
        EXPECT_EQ(resolved.source, "twinkle");
        EXPECT_EQ(resolved.id, "7");
        EXPECT_EQ(resolved.number, c.wantNumber);
        EXPECT_EQ(resolved.description, c.wantName);
        EXPECT_EQ(resolved.note, c.wantNote);
        EXPECT_EQ(resolved.withheld, std::string(c.wantNote) == "withheld");
    }
}

}  // namespace
}  // namespace tolvane::announce
