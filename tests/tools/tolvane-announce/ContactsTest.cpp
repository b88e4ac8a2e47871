// baresip's contacts file: parsing and matching.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Contacts.h"

namespace tolvane::announce {
namespace {

// Runs one thirteen-line text through ParseContacts and checks both results: the entries it
// accepts, and a problem for each line it refuses. A bad line costs only itself, since parsing
// goes on to the next.
TEST(Contacts, ParsesBaresipLines)
{
    const Contacts contacts = ParseContacts(
        "# baresip contacts\n"
        "\n"
        "\"Alice Example\" <sip:2015551@example.com>;presence=p2p\n"
        "   \"Bob \\\"the\\\" Builder\" <sips:bob@Example.com:5061>\r\n"
        "Carol Smith <sip:carol@example.com>\n"
        "<sip:nobody@example.com>\n"
        "sip:dave@example.com\n"
        "\"J\xC3\xBCrgen\" <tel:+4930123>\n"
        "\"Unclosed <sip:x@y>\n"
        "\"No bracket\" <sip:x@y\n"
        "\"Web\" <http://example.com>\n"
        "\"Bad \xFF byte\" <sip:e@f>\n"
        "  # indented comment\n");
    struct Expected {
        const char *name;
        const char *address;
        const char *number;
        int line;
    };
    const Expected expected[] = {
        {"Alice Example", "sip:2015551@example.com", "2015551", 3},
        {"Bob \"the\" Builder", "sips:bob@example.com:5061", "bob", 4},
        {"Carol Smith", "sip:carol@example.com", "carol", 5},
        {"", "sip:nobody@example.com", "nobody", 6},
        {"", "sip:dave@example.com", "dave", 7},
        {"J\xC3\xBCrgen", "tel:+4930123", "+4930123", 8},
    };
    // Fatal on a mismatch, because the loop indexes entries by the expected count.
    ASSERT_EQ(contacts.entries.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(contacts.entries[i].name, expected[i].name);
        EXPECT_EQ(contacts.entries[i].address, expected[i].address);
        EXPECT_EQ(contacts.entries[i].number, expected[i].number);
        EXPECT_EQ(contacts.entries[i].line, expected[i].line);
    }
    const std::vector<std::string> problems = {
        "9: the display name has no closing '\"'",
        "10: the address has no closing '>'",
        "11: no sip:, sips: or tel: address",
        "12: the name is not UTF-8",
    };
    // Comparing whole vectors also proves that comments, blanks and nameless addresses raise no
    // problem.
    EXPECT_EQ(contacts.problems, problems);
}

}  // namespace
}  // namespace tolvane::announce
