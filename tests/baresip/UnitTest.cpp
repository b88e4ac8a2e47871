// The parts of tolvane-baresip that need no baresip: URI -> number, the
// contacts file, netstring framing, event parsing and the call tracker.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CallTracker.h"
#include "Contacts.h"
#include "Events.h"
#include "Netstring.h"
#include "Uri.h"

namespace tolvane::baresip {
namespace {

// ---------------------------------------------------------------------------
// URI -> number

struct UriCase {
    // The number is the decoded user part and may be a name such as "alice"; it need not hold
    // digits.
    const char *uri;
    const char *number;
    const char *address;
};

TEST(Uri, NumberAndAddress)
{
    // The user part ends at its own ';' or ':' before the '@', so ";postd=pp22" and ":secret"
    // reach neither result. Without an '@' a sip: URI is only a host and gives no number. A tel:
    // URI has no host, so its number runs to the first ';', with the dashes kept. A name-addr is
    // reduced to what stands between '<' and '>' first, which also drops the header's tag.
    const UriCase cases[] = {
        {"sip:2015551@127.0.0.1:5160", "2015551", "sip:2015551@127.0.0.1:5160"},
        {"sip:+12015551@host", "+12015551", "sip:+12015551@host"},
        {"sips:alice@Example.COM;transport=tls", "alice", "sips:alice@example.com"},
        {"SIP:Bob@HOST:5060;user=phone?subject=x", "Bob", "sip:Bob@host:5060"},
        {"sip:%2B4930%20123@host", "+4930 123", "sip:+4930 123@host"},
        {"sip:user:secret@host", "user", "sip:user@host"},
        {"sip:+1-212-555-1212;postd=pp22@foo.com;user=phone", "+1-212-555-1212",
         "sip:+1-212-555-1212@foo.com"},
        {"sip:host.example.com", "", "sip:host.example.com"},
        {"sip:127.0.0.1:5160;transport=udp", "", "sip:127.0.0.1:5160"},
        {"tel:+1-201-555-0123", "+1-201-555-0123", "tel:+1-201-555-0123"},
        {"tel:7042;phone-context=example.com", "7042", "tel:7042"},
        {"TEL:%2B49", "+49", "tel:+49"},
        {"\"Alice\" <sip:2015551@host>;tag=1", "2015551", "sip:2015551@host"},
        {"<sip:201@host>", "201", "sip:201@host"},
        {"  sip:201@host  ", "201", "sip:201@host"},
        {"sip:%41%zz%4@host", "A%zz%4", "sip:A%zz%4@host"},
        {"sip:%00evil@host", "", "sip:\0evil@host"},
        {"sip:a%0Ab@host", "", "sip:a\nb@host"},
        {"http://example.com/", "", ""},
        {"mailto:alice@example.com", "", ""},
        {"2015551", "", ""},
        {"", "", ""},
        {"sip:", "", "sip:"},
        {"sip:@host", "", "sip:@host"},
    };
    for (const UriCase &c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(NumberFromUri(c.uri), c.number);
        // Some expected addresses hold a NUL; compare the C string part.
        EXPECT_EQ(AddressOfUri(c.uri).c_str(), std::string(c.address));
    }
}

TEST(Uri, PercentDecode)
{
    // Broken escapes must come through unchanged and must not fail: "100%" ends too early, "%4"
    // lacks a digit and "%g1" has a character that is not hex. Decoding works on bytes, so
    // "%e2%82%ac" yields the three bytes of one UTF-8 character.
    const std::pair<const char *, const char *> cases[] = {
        {"%41%62", "Ab"}, {"%e2%82%ac", "\xE2\x82\xAC"},
        {"100%", "100%"}, {"%4", "%4"},
        {"%%41", "%A"},   {"%g1", "%g1"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(PercentDecode(c.first), c.second) << c.first;
    }
}

// ---------------------------------------------------------------------------
// Contacts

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
    // The loop below indexes the entries by the expected count, so a different size has to end the
    // test here.
    ASSERT_EQ(contacts.entries.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(contacts.entries[i].name, expected[i].name);
        EXPECT_EQ(contacts.entries[i].address, expected[i].address);
        EXPECT_EQ(contacts.entries[i].number, expected[i].number);
        EXPECT_EQ(contacts.entries[i].line, expected[i].line);
    }
    // A refused line leaves a message in place of an entry, in the order of the file. The number
    // in front is the line in the file, counted as for the entries.
    const std::vector<std::string> problems = {
        "9: the display name has no closing '\"'",
        "10: the address has no closing '>'",
        "11: no sip:, sips: or tel: address",
        "12: the name is not UTF-8",
    };
    EXPECT_EQ(contacts.problems, problems);
}

TEST(Contacts, MatchesWholeAddressFirstThenUserPart)
{
    // The order of the lines matters. "By number" stands before "Exact" with the same user part,
    // so only a search for the whole address, made before the one for the user part, can find
    // "Exact".
    const Contacts contacts = ParseContacts(
        "\"By number\" <sip:2015551@other.example>\n"
        "\"Exact\" <sip:2015551@127.0.0.1:5160>\n"
        "<sip:201@127.0.0.1>\n"
        "\"Office\" <sip:201@elsewhere>\n"
        "\"Phone\" <tel:+4930123>\n"
        "\"Host only\" <sip:pbx.example>\n");
    struct Case {
        const char *peer;
        const char *name;  // null: no match
    };
    // The scheme and the port belong to the whole address. With "sips:" or without ":5160" the
    // second line no longer matches, and the user part 2015551 then finds the first line that has
    // it. A peer without a user part must not match on its empty number: "sip:other.example" finds
    // nobody, although "Host only" has an empty number too.
    const Case cases[] = {
        {"sip:2015551@127.0.0.1:5160", "Exact"},
        {"sip:2015551@127.0.0.1:5160;transport=udp", "Exact"},
        {"sip:2015551@127.0.0.1", "By number"},
        {"sips:2015551@127.0.0.1:5160", "By number"},
        // The unnamed contact matches the address but names nobody.
        {"sip:201@127.0.0.1", "Office"},
        {"sip:+4930123@gateway", "Phone"},
        {"tel:+4930123", "Phone"},
        {"sip:pbx.example", "Host only"},
        {"sip:other.example", nullptr},
        {"sip:999@127.0.0.1", nullptr},
        {"", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.peer);
        const Contact *found = MatchContact(contacts, c.peer);
        // No match is a null pointer, not a contact with an empty name.
        if (c.name == nullptr) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->name, c.name);
        }
    }
}

TEST(Contacts, MissingFileIsAnError)
{
    Contacts contacts;
    std::string error;
    // The file cannot be opened, which is reported as false with a message, unlike bad lines,
    // which only go to the problems. The message has to name the path; its other wording is left
    // open.
    EXPECT_FALSE(LoadContacts("/nonexistent/contacts", contacts, error));
    EXPECT_NE(error.find("/nonexistent/contacts"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Netstring reader

// Feeds `stream` in pieces of `piece` bytes (0: all at once) and returns the
// frames, then "BAD: reason" if the reader refused the stream.
std::vector<std::string> Frames(const std::string &stream, std::size_t piece)
{
    // One reader serves the whole stream, because a frame cut between two pieces has to be carried
    // over from one Feed to the next.
    NetstringReader reader;
    std::vector<std::string> out;
    // For piece 0 the step is longer than the stream, so the loop runs once and std::min cuts the
    // piece to the real size: "5:hello," has 8 bytes, the step is 9 and 8 are fed.
    const std::size_t step = piece == 0 ? stream.size() + 1 : piece;
    for (std::size_t at = 0; at < stream.size(); at += step) {
        reader.Feed(stream.data() + at, std::min(step, stream.size() - at));
        std::string frame;
        std::string error;
        // One piece can complete several frames, so Next is called until it asks for more.
        // Stopping after the first frame would leave finished ones waiting for the next Feed.
        for (;;) {
            const auto status = reader.Next(frame, error);
            if (status == NetstringReader::Status::kMore) {
                break;
            }
            if (status == NetstringReader::Status::kBad) {
                // Frames read before the fault stay in the result, so a test can see that they
                // were still delivered. Nothing more is fed after a refusal.
                out.push_back("BAD: " + error);
                return out;
            }
            out.push_back(frame);
        }
        // The 9 is the framing of the largest frame: seven digits for 1048576, the ':' and the
        // ','. One step is allowed on top, since a piece may bring the start of the next frame
        // with it.
        EXPECT_LE(reader.Buffered(), NetstringReader::kMaxFrame + 9 + step);
    }
    return out;
}

TEST(Netstring, WholeSplitAndJoinedFramesGiveTheSamePayloads)
{
    struct Case {
        std::string stream;
        std::vector<std::string> frames;
    };
    const std::string event = R"({"event":true,"type":"CALL_INCOMING"})";
    // The length alone decides where a payload ends, so the ',' inside "3:a,b," is data. A frame
    // counts as finished only with its closing ',', so "3:abc" gives nothing yet although the
    // payload is complete. An empty payload is still a frame.
    const Case cases[] = {
        {"5:hello,", {"hello"}},
        {"0:,", {""}},
        {"3:a,b,2:xy,", {"a,b", "xy"}},
        {Netstring(event) + Netstring(event) + Netstring("{}"), {event, event, "{}"}},
        {"3:abc", {}},  // unfinished: waits for more
        {"12", {}},     // only part of the length
        {"5:hel", {}},
    };
    for (const Case &c : cases) {
        // Pieces of one byte cut the stream at every place, also inside the length and before the
        // final ','. The frames must not depend on where the cuts fall.
        for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
            SCOPED_TRACE(c.stream + " in pieces of " + std::to_string(piece));
            EXPECT_EQ(Frames(c.stream, piece), c.frames);
        }
    }
}

TEST(Netstring, MalformedAndOversizedFramesAreRefused)
{
    struct Case {
        std::string stream;
        std::vector<std::string> frames;
    };
    // The first row is plain JSON without framing, refused at its first byte. In "2:ok,x" the good
    // frame comes out before the error. A byte that cannot be printed is named in hex, so a
    // newline reads 0x0A. With eight digits or more the message leaves out the number, so it is
    // the same for 8 digits and for 1000, however they arrive.
    const Case cases[] = {
        {"{\"event\":true}", {"BAD: malformed netstring: '{' where a length should start"}},
        {"5:hello;", {"BAD: malformed netstring: the frame of 5 bytes does not end in ','"}},
        {"2:ok,x", {"ok", "BAD: malformed netstring: 'x' where a length should start"}},
        {"1a:", {"BAD: malformed netstring: 'a' in the length"}},
        {":,", {"BAD: malformed netstring: no length before ':'"}},
        {"01:x,", {"BAD: malformed netstring: length with a leading zero"}},
        {"-1:x,", {"BAD: malformed netstring: '-' where a length should start"}},
        {"\n5:hello,", {"BAD: malformed netstring: byte 0x0A where a length should start"}},
        {"1048577:", {"BAD: netstring frame of 1048577 bytes, over the 1 MiB limit"}},
        // Refused before the ':' comes, however long the digits run.
        {"99999999", {"BAD: netstring frame over the 1 MiB limit"}},
        {std::string(1000, '9'), {"BAD: netstring frame over the 1 MiB limit"}},
    };
    for (const Case &c : cases) {
        for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
            // Only the first 40 characters go into the trace, which keeps the row of 1000 digits
            // readable.
            SCOPED_TRACE(c.stream.substr(0, 40) + " in pieces of " + std::to_string(piece));
            EXPECT_EQ(Frames(c.stream, piece), c.frames);
        }
    }
}

TEST(Netstring, LargestFrameFitsAndTheReaderStaysBounded)
{
    const std::string largest(NetstringReader::kMaxFrame, 'x');
    // The first frame takes 1048585 bytes with its framing, and "2:ok," adds 5. In pieces of 65536
    // that makes 17; the last one has 14 bytes, which hold the end of the large frame and all of
    // the small one.
    const std::vector<std::string> frames = Frames(Netstring(largest) + "2:ok,", 65536);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].size(), NetstringReader::kMaxFrame);
    EXPECT_EQ(frames[1], "ok");

    // A stream that stops mid-frame holds at most that frame.
    NetstringReader reader;
    // The length announces 1048576 bytes, but only 1000 of them follow. Buffered has to report the
    // 1008 bytes received, length and ':' included, not the size announced.
    const std::string head = "1048576:" + std::string(1000, 'y');
    reader.Feed(head.data(), head.size());
    std::string frame;
    std::string error;
    EXPECT_EQ(reader.Next(frame, error), NetstringReader::Status::kMore);
    EXPECT_EQ(reader.Buffered(), head.size());
}

TEST(Netstring, RefusedStreamStaysRefusedUntilReset)
{
    NetstringReader reader;
    // An 'x' cannot start a length. Once the framing is lost there is no sure place to pick it up
    // again, so even the well-formed frame fed next is refused.
    reader.Feed("x", 1);
    std::string frame;
    std::string error;
    EXPECT_EQ(reader.Next(frame, error), NetstringReader::Status::kBad);
    reader.Feed("2:ok,", 5);
    EXPECT_EQ(reader.Next(frame, error), NetstringReader::Status::kBad);
    // Bytes fed after a refusal are dropped, so a stream that keeps sending does not fill the
    // buffer.
    EXPECT_EQ(reader.Buffered(), 0u);
    // Reset is the only step here that ends the refusal; after it the same five bytes are read as
    // a frame.
    reader.Reset();
    reader.Feed("2:ok,", 5);
    ASSERT_EQ(reader.Next(frame, error), NetstringReader::Status::kFrame);
    EXPECT_EQ(frame, "ok");
}

// ---------------------------------------------------------------------------
// Events

TEST(Events, ReadsWhatBaresipSends)
{
    // Here "param" only repeats the peer's URI, and the description leaves it out. In the closed
    // event below it holds the reason, which the description puts in parentheses.
    const std::string incoming =
        R"({"event":true,"type":"CALL_INCOMING","class":"call","accountaor":"sip:b@127.0.0.1:5170",)"
        R"("direction":"incoming","peeruri":"sip:2015551@127.0.0.1:5160","peerdisplayname":"Alice Example",)"
        R"("id":"fcafb0294db34b2a","param":"sip:2015551@127.0.0.1:5160"})";
    Event event;
    std::string error;
    ASSERT_EQ(ParseEvent(incoming, event, error), ParseStatus::kEvent) << error;
    EXPECT_EQ(KindOf(event), EventKind::kIncoming);
    EXPECT_EQ(event.direction, "incoming");
    EXPECT_EQ(event.id, "fcafb0294db34b2a");
    EXPECT_TRUE(event.hasPeerDisplayName);
    EXPECT_EQ(DescribeEvent(event), "< CALL_INCOMING sip:2015551@127.0.0.1:5160 \"Alice Example\"");

    const std::string closed =
        R"({"event":true,"type":"CALL_CLOSED","class":"call","direction":"incoming",)"
        R"("peeruri":"sip:2015551@127.0.0.1:5160","id":"fcafb0294db34b2a","param":"Connection reset by peer"})";
    ASSERT_EQ(ParseEvent(closed, event, error), ParseStatus::kEvent) << error;
    EXPECT_EQ(KindOf(event), EventKind::kClosed);
    // The event object still held "Alice Example" from the first message. ParseEvent has to clear
    // what the new message does not carry, or the closed call would show an old name.
    EXPECT_FALSE(event.hasPeerDisplayName);
    EXPECT_EQ(DescribeEvent(event),
              "< CALL_CLOSED sip:2015551@127.0.0.1:5160 (Connection reset by peer)");
}

TEST(Events, KindsResponsesAndBadMessages)
{
    struct Case {
        const char *payload;
        ParseStatus status;
        const char *error;  // for kBad
    };
    // A message whose "event" is not true is skipped without an error, while an event of a type
    // that is not used still parses. Which fields must be present depends on the type: CALL_CLOSED
    // needs "id", CALL_INCOMING also "direction" and "peeruri", and CALL_RTCP passes without any
    // of them. The error lists all that are missing, and a value of the wrong type, such as
    // "peeruri":5, counts as missing.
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
    // Both CALL_ESTABLISHED and CALL_ANSWERED mean that the ringing is over because the call was
    // taken, so they share one kind.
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
            // The kind is looked up by the type that was parsed, so this also checks that the type
            // came through unchanged.
            for (const auto &kind : kinds) {
                if (event.type == kind.first) {
                    EXPECT_EQ(KindOf(event), kind.second);
                }
            }
        }
    }
}

TEST(Events, ControlCharactersStayOnOneLine)
{
    Event event;
    std::string error;
    ASSERT_EQ(ParseEvent(R"({"event":true,"type":"CALL_INCOMING","id":"1","direction":"incoming",)"
                         R"("peeruri":"sip:a\nb@h","peerdisplayname":"x\u0007y"})",
                         event, error),
              ParseStatus::kEvent);
    EXPECT_EQ(DescribeEvent(event), "< CALL_INCOMING sip:a\\x0Ab@h \"x\\x07y\"");
}

// ---------------------------------------------------------------------------
// Call tracker

RingingCall Call(const char *id, const char *number)
{
    // Only what the tracker tells calls apart by and what is announced is set; a test that needs a
    // description adds it.
    RingingCall call;
    call.id = id;
    call.number = number;
    return call;
}

TEST(CallTracker, NewestRingingCallIsAnnouncedUntilNoneIsLeft)
{
    using Kind = RingChange::Kind;
    CallTracker tracker;
    struct Step {
        char what;  // 'i' incoming, 'e' ended, 'c' clear
        const char *id;
        const char *number;
        Kind kind;
        const char *announced;  // number of the call announced after the step
    };
    // The rows build on each other, as one tracker goes through them all. With 201, 202 and 203
    // ringing, 203 is announced. The end of 202 changes nothing that is heard, so it gives kNone.
    // The end of 203 goes back to 201, not to 202, which has ended by then. The end of 201 leaves
    // no call and gives kStop. Unknown ids, repeated ends and clearing an empty tracker are
    // harmless and give kNone.
    const Step steps[] = {
        {'e', "nobody", "", Kind::kNone, ""},    {'i', "a", "201", Kind::kStart, "201"},
        {'i', "a", "201", Kind::kNone, "201"},  // the same call again
        {'i', "b", "202", Kind::kSwitch, "202"}, {'i', "c", "203", Kind::kSwitch, "203"},
        {'e', "b", "", Kind::kNone, "203"},  // an older one answered
        {'e', "c", "", Kind::kSwitch, "201"},    {'e', "unknown", "", Kind::kNone, "201"},
        {'e', "a", "", Kind::kStop, ""},         {'e', "a", "", Kind::kNone, ""},
        {'i', "d", "204", Kind::kStart, "204"},  {'i', "e", "205", Kind::kSwitch, "205"},
        {'c', "", "", Kind::kStop, ""},          {'c', "", "", Kind::kNone, ""},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(std::string(1, step.what) + " " + step.id);
        RingChange change;
        if (step.what == 'i') {
            change = tracker.Incoming(Call(step.id, step.number));
        } else if (step.what == 'e') {
            change = tracker.Ended(step.id);
        } else {
            change = tracker.Clear();
        }
        EXPECT_EQ(change.kind, step.kind);
        // The call in the change is checked only where an announcement begins or moves to another
        // call; for kNone and kStop there is no new call to announce.
        if (step.kind == Kind::kStart || step.kind == Kind::kSwitch) {
            EXPECT_EQ(change.call.number, step.announced);
        }
        // Ringing has to agree with the table after every step, also where the change is kNone: an
        // empty number in the row stands for no call left.
        EXPECT_EQ(tracker.Ringing(), std::string(step.announced) != "");
    }
}

TEST(CallTracker, LookupFindsTheNewestCallWithTheNumber)
{
    CallTracker tracker;
    // Two calls with the same number but different ids, told apart by their descriptions, show
    // which of them the lookup returns.
    RingingCall first = Call("a", "201");
    first.description = "First";
    RingingCall second = Call("b", "201");
    second.description = "Second";
    tracker.Incoming(first);
    tracker.Incoming(second);
    // The newest call of all has another number; it must not hide the two older calls from a
    // lookup for 201.
    tracker.Incoming(Call("c", "300"));
    // The next line reads through the pointer, so a failed lookup has to end the test here.
    ASSERT_NE(tracker.FindByNumber("201"), nullptr);
    EXPECT_EQ(tracker.FindByNumber("201")->description, "Second");
    // Calls end by id, not by number: ending "b" leaves "a" ringing, and the lookup falls back to
    // it.
    tracker.Ended("b");
    EXPECT_EQ(tracker.FindByNumber("201")->description, "First");
    EXPECT_EQ(tracker.FindByNumber("999"), nullptr);
}

}  // namespace
}  // namespace tolvane::baresip
