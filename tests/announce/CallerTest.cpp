// A source's incoming call resolved: the number, the name and where the name
// came from.
#include <gtest/gtest.h>

#include <string>

#include "Caller.h"

namespace tolvane::announce {
namespace {

TEST(Caller, NumberAndNameComeFromTheBestPlace)
{
    const Contacts contacts = ParseContacts(
        "\"Office\" <sip:201@pbx.example>\n"
        "\"Mobile\" <sip:+4930123@other.example>\n");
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
        {"sip:%2B4930123@gw", "", nullptr, "+4930123", "Mobile", "contacts, line 2"},
        // No contact: the caller's display name.
        {"sip:999@x", "", "Zoe", "999", "Zoe", "display name"},
        {"sip:999@x", "", "", "999", "", ""},
        {"sip:999@x", "", nullptr, "999", "", ""},
        // A number the source has apart from the URI is the one announced.
        {"sip:alice@x", "555", "Alice", "555", "Alice", "display name"},
        {"", "", nullptr, "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.uri);
        IncomingCall call;
        call.id = "7";
        call.peerUri = c.uri;
        call.number = c.number;
        call.hasName = c.name != nullptr;
        call.name = c.name != nullptr ? c.name : "";
        const RingingCall resolved = ResolveCaller("twinkle", call, contacts);
        EXPECT_EQ(resolved.source, "twinkle");
        EXPECT_EQ(resolved.id, "7");
        EXPECT_EQ(resolved.number, c.wantNumber);
        EXPECT_EQ(resolved.description, c.wantName);
        EXPECT_EQ(resolved.note, c.wantNote);
    }
}

}  // namespace
}  // namespace tolvane::announce
