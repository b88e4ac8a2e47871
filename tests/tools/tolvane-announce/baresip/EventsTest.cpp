// baresip's JSON events as the host reads them.
#include <gtest/gtest.h>

#include <string>

#include "baresip/Events.h"

namespace tolvane::announce::baresip {
namespace {

// Hands single JSON payloads to ParseEvent and checks the status it returns, the fields it fills
// in Event or the reason it puts in the error text. An Event that was read then goes on to KindOf,
// which sorts its type into a kind, and to DescribeEvent, which makes the console line. The
// payloads run from well-formed calls through replies and bad messages to names and URIs with
// control characters, other encodings or huge sizes, and end with cut frames that may still yield
// a call id.
TEST(Events, ReadsWhatBaresipSends)
{
    const std::string incoming =
        R"({"event":true,"type":"CALL_INCOMING","class":"call","accountaor":"sip:b@127.0.0.1:5170",)"
        R"("direction":"incoming","peeruri":"sip:2015551@127.0.0.1:5160","peerdisplayname":"Alice Example",)"
        R"("id":"fcafb0294db34b2a","param":"sip:2015551@127.0.0.1:5160"})";
    // Both parses below share this Event. The first leaves hasPeerDisplayName true, so the
    // EXPECT_FALSE after the second shows that ParseEvent clears what an earlier message set.
    Event event;
    std::string error;
    ASSERT_EQ(ParseEvent(incoming, event, error), ParseStatus::kEvent) << error;
    EXPECT_EQ(KindOf(event), EventKind::kIncoming);
    EXPECT_EQ(event.direction, "incoming");
    EXPECT_EQ(event.id, "fcafb0294db34b2a");
    EXPECT_TRUE(event.hasPeerDisplayName);
    // The param equals the peer URI here and the line does not repeat it. In the closed call
    // below, param holds a reason instead and is shown in parentheses.
    EXPECT_EQ(DescribeEvent(event), "< CALL_INCOMING sip:2015551@127.0.0.1:5160 \"Alice Example\"");

    const std::string closed =
        R"({"event":true,"type":"CALL_CLOSED","class":"call","direction":"incoming",)"
        R"("peeruri":"sip:2015551@127.0.0.1:5160","id":"fcafb0294db34b2a","param":"Connection reset by peer"})";
    ASSERT_EQ(ParseEvent(closed, event, error), ParseStatus::kEvent) << error;
    EXPECT_EQ(KindOf(event), EventKind::kClosed);
    EXPECT_FALSE(event.hasPeerDisplayName);
    EXPECT_EQ(DescribeEvent(event),
              "< CALL_CLOSED sip:2015551@127.0.0.1:5160 (Connection reset by peer)");
}

// Runs each payload through ParseEvent, compares the reason only when the message is bad, and
// looks the type up in a second table when an event was read.
TEST(Events, KindsResponsesAndBadMessages)
{
    struct Case {
        const char *payload;
        ParseStatus status;
        const char *error;  // for kBad
    };
    // A field of the wrong JSON type counts as missing: a "type" of 7 gives the same reason as no
    // "type", and a "peeruri" of 5 is listed with the absent fields. Which fields are required
    // depends on the type. CALL_CLOSED is refused for "id" alone, CALL_INCOMING also needs
    // "direction" and "peeruri", and REGISTER_OK passes with none of them.
    const Case cases[] = {
        {R"({"response":true,"ok":true,"data":"","token":"1"})", ParseStatus::kNoEvent, ""},
        {R"({"event":false,"type":"CALL_INCOMING"})", ParseStatus::kNoEvent, ""},
        {R"({"event":true,"type":"CALL_RTCP","class":"call"})", ParseStatus::kEvent, ""},
        {R"({"event":true,"type":"CALL_ESTABLISHED","id":"x"})", ParseStatus::kEvent, ""},
        {R"({"event":true,"type":"CALL_ANSWERED","id":"x"})", ParseStatus::kEvent, ""},
        {R"({"event":true,"type":"REGISTER_OK"})", ParseStatus::kEvent, ""},
        {"{\"event\":tru", ParseStatus::kBad, "a message that is not JSON"},
        {"", ParseStatus::kBad, "a message that is not JSON"},
        {"[1,2]", ParseStatus::kBad, "a JSON message that is not an object"},
        {R"({"event":true})", ParseStatus::kBad, "an event without a \"type\""},
        {R"({"event":true,"type":7})", ParseStatus::kBad, "an event without a \"type\""},
        {R"({"event":true,"type":"CALL_CLOSED"})", ParseStatus::kBad,
         "a CALL_CLOSED event without \"id\""},
        {R"({"event":true,"type":"CALL_INCOMING","id":"x","direction":"incoming"})",
         ParseStatus::kBad, "a CALL_INCOMING event without \"peeruri\""},
        {R"({"event":true,"type":"CALL_INCOMING","peeruri":5})", ParseStatus::kBad,
         "a CALL_INCOMING event without \"id\", \"direction\", \"peeruri\""},
    };
    // Matched by type, not by position. An event type added to the cases above but not here would
    // pass without its kind being checked.
    const std::pair<const char *, EventKind> kinds[] = {
        {"CALL_RTCP", EventKind::kOther},
        {"CALL_ESTABLISHED", EventKind::kAnswered},
        {"CALL_ANSWERED", EventKind::kAnswered},
        {"REGISTER_OK", EventKind::kOther},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.payload);
        Event event;
        std::string error;
        EXPECT_EQ(ParseEvent(c.payload, event, error), c.status);
        if (c.status == ParseStatus::kBad) {
            EXPECT_EQ(error, c.error);
        }
        if (c.status == ParseStatus::kEvent) {
            for (const auto &kind : kinds) {
                if (event.type == kind.first) {
                    EXPECT_EQ(KindOf(event), kind.second);
                }
            }
        }
    }
}

TEST(Events, StrangersTextIsReadEscapedAndBounded)
{
    // The object is left open on purpose: each case appends its own fields and the loop adds the
    // closing brace.
    const std::string head =
        R"({"event":true,"type":"CALL_INCOMING","id":"1","direction":"incoming",)";
    const std::string megabyte(1000000, '9');
    struct Case {
        std::string fields;
        std::string name;  // the display name read
        std::string line;  // the console line
    };
    // The escapes in the raw strings are JSON's, so the parser decodes them; U+009B becomes the
    // bytes C2 9B in the name but \x9b in the line. For the megabyte, 4 bytes of "sip:", 1,000,000
    // digits and 2 bytes of "@h" make the 1000006 reported, and the line keeps the first 200
    // bytes, "sip:" and 196 digits, before the ellipsis.
    const Case cases[] = {
        // Controls stay on one line, shown escaped: C0, DEL, C1.
        {R"("peeruri":"sip:a\nb@h","peerdisplayname":"x\u0007y\u001b[2J\u009b\u007f")",
         "x\ay\x1b[2J\xC2\x9B\x7F", R"(< CALL_INCOMING sip:a\x0ab@h "x\x07y\x1b[2J\x9b\x7f")"},
        // A frame that is not UTF-8 is read as Latin-1 (Windows-1252).
        {"\"peeruri\":\"sip:j@h\",\"peerdisplayname\":\"J\xFCrgen \x80\"",
         "J\xC3\xBCrgen \xE2\x82\xAC", "< CALL_INCOMING sip:j@h \"J\xC3\xBCrgen \xE2\x82\xAC\""},
        // A URI of a megabyte: the line shows its start and its length.
        {R"("peeruri":"sip:)" + megabyte + R"(@h")", "",
         "< CALL_INCOMING sip:" + megabyte.substr(0, 196) + "\xE2\x80\xA6 (1000006 bytes)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.substr(0, 80));
        Event event;
        std::string error;
        ASSERT_EQ(ParseEvent(head + c.fields + "}", event, error), ParseStatus::kEvent) << error;
        EXPECT_EQ(event.peerDisplayName, c.name);
        EXPECT_EQ(DescribeEvent(event), c.line);
    }
}

TEST(Events, AnUnreadableFrameNamesItsCall)
{
    // The first frame stops after a key, yet its id is found despite the spaces around the colon,
    // and its escaped quote is undone. The second holds a raw escape byte, which the error shows
    // escaped. In the third, "id" occurs only inside a URI value, so no call is named.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"event":true,"type":"CALL_INCOMING","id" : "a7\"f@h","peeruri":)",
         "a message that is not JSON (call id a7\"f@h)"},
        {"{\"id\":\"esc\x1b[2J\", \"x\":\"\\ud800\"}",
         "a message that is not JSON (call id esc\\x1b[2J)"},
        {R"({"event":true,"type":"CALL_INCOMING","peeruri":"sip:id@h",)",
         "a message that is not JSON"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        Event event;
        std::string error;
        EXPECT_EQ(ParseEvent(c.first, event, error), ParseStatus::kBad);
        EXPECT_EQ(error, c.second);
    }
}

}  // namespace
}  // namespace tolvane::announce::baresip
