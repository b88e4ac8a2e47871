// Bad input through the entry points, with the scripted voice: caller numbers
// of 1 MiB, bytes 0x80 to 0xFF (read as UTF-8 where they form it, as
// Windows-1252 where not), and null texts and records.
#include <ostream>
#include <string>
#include <vector>

#include "StressFixture.h"
#include "plugin/Announcement.h"

namespace tolvane::stress {
namespace {

// Sends awkward numbers and lookup answers through a whole ring and compares the first text the
// scripted voice speaks. SpokenFor does the ringing, and AnswerLookup stands in for the host,
// sharing its answer and findings with the tests through globals that SetUp prepares. The single
// high bytes go straight to ComposeAnnouncement instead, which spares 128 rings.
constexpr std::size_t kMiB = 1024 * 1024;

// A lookup that answers with `g_answer` and keeps what it was asked.
std::string g_answer;
// Tests touch these globals only between calls of SpokenFor, never while it has a ring on; keep to
// that, as none of them is atomic.
std::size_t g_askedLength = 0;
bool g_askedIntact = false;
int g_asked = 0;

int32_t TOLVANE_CALL AnswerLookup(uint32_t, const char *number, char *buffer, int32_t size)
{
    ++g_asked;
    // Needs a non-null number; the null test below expects no lookup call at all for a null one.
    const std::string asked = number;
    g_askedLength = asked.size();
    // True if the text repeats a single byte: "555" passes, "565" does not. It therefore means
    // something only for the uniform one-mebibyte numbers.
    g_askedIntact = asked.find_first_not_of(asked.empty() ? '\0' : asked[0]) == std::string::npos;
    std::snprintf(buffer, static_cast<std::size_t>(size), "%s", g_answer.c_str());
    // An empty answer is reported as a failed lookup.
    return g_answer.empty() ? 1 : 0;
}

class BadInputTest : public StressTest {
protected:
    void SetUp() override
    {
        StressTest::SetUp();
        g_answer.clear();
        g_asked = 0;
        g_askedLength = 0;
        ASSERT_EQ(Connect(), 0);
    }

    // Rings once for `number` and returns the first utterance.
    static std::u16string SpokenFor(const char *number)
    {
        // Utterances pile up within a test: if an earlier ring left three, this one's first is at
        // index 3.
        const std::size_t before = fake::Utterances().size();
        SetCallState(1, number);
        Ring(1);
        // EXPECT rather than ASSERT, which can't be used in a function returning a value; Ring(0)
        // also still runs after a timeout.
        EXPECT_TRUE(WaitForUtterancesBegun(before + 1));
        Ring(0);
        const std::vector<fake::Utterance> spoken = fake::Utterances();
        return spoken.size() > before ? spoken[before].text : u"<nothing spoken>";
    }
};

TEST_F(BadInputTest, OneMebibyteNumberIsPassedWholeToTheLookupAndNeverSpoken)
{
    const std::string huge(kMiB, '5');
    EXPECT_EQ(SpokenFor(huge.c_str()), u"Incoming call,   ");

    SetGetNumberDescriptionCallback(&AnswerLookup);
    g_answer = "Switchboard";
    EXPECT_EQ(SpokenFor(huge.c_str()), u"Incoming call from Switchboard,   ");
    EXPECT_EQ(g_askedLength, kMiB);
    EXPECT_TRUE(g_askedIntact);

    // High bytes all the way, and a lookup that knows nothing.
    const std::string high(kMiB, '\xE9');
    g_answer.clear();
    EXPECT_EQ(SpokenFor(high.c_str()), u"Incoming call,   ");
    EXPECT_EQ(g_askedLength, kMiB);
    EXPECT_EQ(Snapshot().foreign.size(), 0u);
}

struct HighBytes {
    const char *name;
    const char *bytes;
    std::u16string read;
};

// Shows the row's name in failure messages instead of raw bytes that may not be valid text.
void PrintTo(const HighBytes &input, std::ostream *out)
{
    *out << input.name;
}

// The fallback works byte by byte, not for the whole text: in "Mixed" the first two bytes form one
// UTF-8 character and only the third is read as Windows-1252.
const HighBytes kHighBytes[] = {
    {"Utf8TwoBytes", "\xC3\xA9", u"\u00E9"},
    {"Utf8ThreeBytes", "\xE2\x82\xAC", u"\u20AC"},
    {"Utf8FourBytesIsAPair", "\xF0\x9F\x93\x9E", u"\U0001F4DE"},
    {"LoneLatin1Byte", "\xE9", u"\u00E9"},
    {"Cp1252Euro", "\x80", u"\u20AC"},
    {"Cp1252Unassigned", "\x81", u"\u0081"},
    {"OverlongNul", "\xC0\x80", u"\u00C0\u20AC"},
    {"EncodedSurrogate", "\xED\xA0\x80", u"\u00ED\u00A0\u20AC"},
    {"TruncatedSequence", "1\xE2\x82", u"1\u00E2\u201A"},
    {"Mixed", "\xC3\xA9\xE9", u"\u00E9\u00E9"},
};

class HighByteTest : public BadInputTest, public ::testing::WithParamInterface<HighBytes> {};

TEST_P(HighByteTest, ReadTheSameAsANumberAndAsALookupAnswer)
{
    const HighBytes &input = GetParam();
    EXPECT_EQ(SpokenFor(input.bytes), u"Incoming call from " + input.read + u",   ");

    SetGetNumberDescriptionCallback(&AnswerLookup);
    // The number is plain here, so the bytes can reach the voice only through the answer.
    g_answer = std::string("Caf") + input.bytes;
    EXPECT_EQ(SpokenFor("2015551"), u"Incoming call from Caf" + input.read + u",   ");
}

INSTANTIATE_TEST_SUITE_P(Bytes, HighByteTest, ::testing::ValuesIn(kHighBytes),
                         [](const ::testing::TestParamInfo<HighBytes> &info) {
                             return info.param.name;
                         });

TEST_F(BadInputTest, EveryHighByteAloneBecomesOneCharacter)
{
    // An int counter, because an unsigned char could never exceed 0xFF and the loop would not end.
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        const std::string number(1, static_cast<char>(byte));
        const std::u16string text = ComposeAnnouncement(number);
        // The prefix has 19 units, the character one and the ending four, 24 in all. The assertion
        // also keeps the read at index 19 in range.
        ASSERT_EQ(text.size(), std::u16string(u"Incoming call from X,   ").size()) << byte;
        const char16_t unit = text[19];
        EXPECT_NE(unit, 0) << byte;
        EXPECT_FALSE(unit >= 0xD800 && unit <= 0xDFFF) << byte;
        // Below 0xA0 Windows-1252 differs from Latin-1, as with 0x80, which becomes U+20AC.
        if (byte >= 0xA0) {
            EXPECT_EQ(unit, byte) << "Latin-1 range keeps its code";
        }
    }
}

TEST_F(BadInputTest, NullTextsAndRecordsAreHarmless)
{
    SetGetNumberDescriptionCallback(&AnswerLookup);
    g_answer = "Alice";
    EXPECT_EQ(SpokenFor(nullptr), u"Incoming call,   ");
    EXPECT_EQ(g_asked, 0) << "the lookup was asked about a null number";
    // A null number after a real one clears it.
    EXPECT_EQ(SpokenFor("201"), u"Incoming call from Alice,   ");
    EXPECT_EQ(SpokenFor(nullptr), u"Incoming call,   ");

    GetPhoneInterfaceDescription(nullptr);
    GetPhoneCapabilities(nullptr);
    EXPECT_EQ(GetPhoneSettings(nullptr), 0);
    EXPECT_EQ(SavePhoneSettings(nullptr), 0);
    // Null removes the lookup: g_answer is still "Alice", yet the number itself is spoken.
    SetGetNumberDescriptionCallback(nullptr);
    EXPECT_EQ(SpokenFor("201"), u"Incoming call from 201,   ");
}

}  // namespace
}  // namespace tolvane::stress
