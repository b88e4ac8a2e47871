// The vCard reader over what address books export.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VCard.h"

namespace tolvane::contacts {
namespace {

// Feeds ParseVCards whole address-book texts and compares the cards it gives, by name, numbers and
// the line of their BEGIN:VCARD, with a list of Expected. Problems come back beside the cards and
// are compared apart, so a broken card can be reported while its neighbours are still read. The
// later tests use input of megabytes to show that photos are skipped and long names cut, and the
// last checks how IsVCardText tells cards from other lists.
struct Expected {
    const char *name;
    std::vector<std::string> numbers;
    int line;
};

void ExpectCards(const VCards &got, const std::vector<Expected> &expected)
{
    // Stops here when the counts differ, because the loop indexes the parsed cards by the expected
    // ones. It leaves only this helper; the calling test goes on.
    ASSERT_EQ(got.cards.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got.cards[i].name, expected[i].name);
        EXPECT_EQ(got.cards[i].numbers, expected[i].numbers);
        EXPECT_EQ(got.cards[i].line, expected[i].line);
    }
}

TEST(VCard, Version21AsPhonesExportIt)
{
    // A = at a line's end joins the next line, so FN ends in =C3=BC and rk. The second card's
    // bytes are decoded by the charset each line names: \x80 is the euro sign in WINDOWS-1252.
    // That card's FN and N differ, and FN gives the name. Its line is 9, as the joined lines of
    // the first card are counted singly.
    const VCards got = ParseVCards(
        "BEGIN:VCARD\r\n"
        "VERSION:2.1\r\n"
        "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=C3=96zt=C3=BCrk;J=C3=BCrgen;;;\r\n"
        "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:J=C3=BCrgen =C3=96zt=C3=BC=\r\n"
        "rk\r\n"
        "TEL;CELL;PREF:+49 30 1234567\r\n"
        "TEL;HOME:030-7654321\r\n"
        "END:VCARD\r\n"
        "BEGIN:VCARD\r\n"
        "VERSION:2.1\r\n"
        "N;CHARSET=ISO-8859-1;QUOTED-PRINTABLE:M=FCller;Hans\r\n"
        "FN;CHARSET=WINDOWS-1252:\x80 Hans M\xFCller\r\n"
        "TEL;WORK;VOICE:0301111\r\n"
        "END:VCARD\r\n");
    ExpectCards(got, {{"J\xC3\xBCrgen \xC3\x96zt\xC3\xBCrk", {"+49 30 1234567", "030-7654321"}, 1},
                      {"\xE2\x82\xAC Hans M\xC3\xBCller", {"0301111"}, 9}});
    EXPECT_TRUE(got.problems.empty());
}

TEST(VCard, Versions30And40)
{
    // Unfolding drops the line break and one blank or tab after it: 555 and 0100 become 5550100,
    // while the tab before a break stays, giving +1, a tab and 201. The byte order mark, the
    // item1. prefix and lower-case keywords must not hide a line, and the ; inside a quoted
    // parameter must not split it.
    const VCards got = ParseVCards(
        "\xEF\xBB\xBF"
        "BEGIN:VCARD\n"
        "VERSION:3.0\n"
        "FN:Example\\, Alice\\; Jr.\\\\\n"
        "N:Example;Alice;;;Jr.\n"
        "item1.TEL;TYPE=CELL,VOICE:+1 201 555\n"
        " 0100\n"
        "TEL;TYPE=\"home,voice\":+1\t\n"
        "\t201 555 0101\n"
        "EMAIL:alice@example.com\n"
        "END:VCARD\n"
        "begin:vcard\n"
        "version:4.0\n"
        "fn:Bob\n"
        "tel;value=uri;type=\"voice,cell\":tel:+49-30-1234567\n"
        "TEL;VALUE=uri:tel:+49-30-7654321;ext=12\n"
        "end:vcard\n");
    ExpectCards(got, {{"Example, Alice; Jr.\\", {"+1 201 5550100", "+1\t201 555 0101"}, 1},
                      {"Bob", {"tel:+49-30-1234567", "tel:+49-30-7654321;ext=12"}, 11}});
    EXPECT_TRUE(got.problems.empty());
}

TEST(VCard, NameFromNWithoutFn)
{
    // N holds family, given, further names, prefix and suffix in that order, and the name is put
    // together as prefix, given, further, family, suffix, with the comma in Q.,R. turned into a
    // blank. The second card's FN is only a blank and counts as missing, so the card is reported
    // at its first line, 6.
    const VCards got = ParseVCards(
        "BEGIN:VCARD\nVERSION:3.0\nN:Doe;Jane;Q.,R.;Dr.;PhD\nTEL:+1 555 0100\nEND:VCARD\n"
        "BEGIN:VCARD\nVERSION:3.0\nN:;;;;\nFN: \nTEL:+1 555 0101\nEND:VCARD\n");
    ExpectCards(got, {{"Dr. Jane Q. R. Doe PhD", {"+1 555 0100"}, 1}});
    EXPECT_EQ(got.problems, std::vector<std::string>{"6: a card without a name (FN or N)"});
}

TEST(VCard, ABrokenCardAmongGoodOnes)
{
    const VCards got = ParseVCards(
        "BEGIN:VCARD\nFN:First\nTEL:1001\nEND:VCARD\n"
        "BEGIN:VCARD\nFN:Never ended\nTEL:1002\n"
        "BEGIN:VCARD\nFN:Bad \xFF byte\nTEL:1003\nEND:VCARD\n"
        "garbage without a colon\n"
        "BEGIN:VCARD\nFN:No number\nEMAIL:x@example.com\nEND:VCARD\n"
        "BEGIN:VCARD\nFN:Last\nTEL:1004\nEND:VCARD\n"
        "BEGIN:VCARD\nFN:Cut off\nTEL:1005\n");
    ExpectCards(
        got, {{"First", {"1001"}, 1}, {"Bad \xC3\xBF byte", {"1003"}, 8}, {"Last", {"1004"}, 17}});
    const std::vector<std::string> problems = {
        "5: a card without END:VCARD",
        "21: a card without END:VCARD",
    };
    EXPECT_EQ(got.problems, problems);
}

TEST(VCard, AMegabytePhotoIsPassedOver)
{
    std::string photo;
    for (std::size_t i = 0; photo.size() < (1u << 20); ++i) {
        // The leading blank makes each of these a folded continuation, so the 3.0 photo ends at
        // the first line that starts without one, the TEL.
        photo +=
            " QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0\r\n";
    }
    // 2.1 writes base64 with unindented lines and a blank line after them.
    const std::string text =
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Photo Person\r\nPHOTO;ENCODING=b;TYPE=JPEG:/9j/\r\n" +
        photo + "TEL:+49 30 999\r\nEND:VCARD\r\n" +
        "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Two;One\r\nPHOTO;ENCODING=BASE64;TYPE=JPEG:\r\n"
        "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNk\r\nQUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNk\r\n"
        "\r\nTEL:555\r\nEND:VCARD\r\n";
    const VCards got = ParseVCards(text);
    ASSERT_EQ(got.cards.size(), 2u);
    EXPECT_EQ(got.cards[0].name, "Photo Person");
    // The number follows straight after the photo, so it is found only if the photo's end is
    // recognised exactly.
    EXPECT_EQ(got.cards[0].numbers, std::vector<std::string>{"+49 30 999"});
    EXPECT_EQ(got.cards[1].name, "One Two");
    EXPECT_EQ(got.cards[1].numbers, std::vector<std::string>{"555"});
}

// A name of megabytes, on one line or folded, is cut as it is read: what is
// kept is its start, in whole characters, and the card's number still counts.
TEST(VCard, AHugeNameIsCutAsItIsRead)
{
    const std::string euro = "\xE2\x82\xAC";
    std::string folded;
    while (folded.size() < 12500000) {
        // Each pass adds 12 bytes, three euro signs of 3 bytes and a 3-byte fold, so the name is
        // spread over more than a million lines.
        folded += euro + euro + euro + "\r\n ";
    }
    const std::string plain(12500000, 'x');
    const std::string text =
        "BEGIN:VCARD\r\nFN:" + folded + euro + "\r\nTEL:201\r\nEND:VCARD\r\n" +
        "BEGIN:VCARD\r\nN:" + plain + ";Given\r\nTEL:202\r\nEND:VCARD\r\n" +
        "BEGIN:VCARD\r\nFN;ENCODING=QUOTED-PRINTABLE:" + std::string(kCardValueLimit - 1, 'q') +
        "=\r\n=C3=A9\r\nTEL:203\r\n" + "END:VCARD\r\n";
    const VCards got = ParseVCards(text);
    ASSERT_EQ(got.cards.size(), 3u);
    std::string euros;
    // The most whole euro signs that fit: a limit of 100 bytes, say, would leave 33 of them, 99
    // bytes, and no broken character at the end.
    while (euros.size() + euro.size() <= kCardNameLimit) {
        euros += euro;
    }
    EXPECT_EQ(got.cards[0].name, euros);
    EXPECT_EQ(got.cards[0].numbers, std::vector<std::string>{"201"});
    // Given would stand before the family name, but it lies behind the cut in the value and is
    // gone before the name is put together.
    EXPECT_EQ(got.cards[1].name, std::string(kCardNameLimit, 'x'));
    EXPECT_EQ(got.cards[1].numbers, std::vector<std::string>{"202"});
    EXPECT_EQ(got.cards[2].name, std::string(kCardNameLimit, 'q'));
    EXPECT_EQ(got.cards[2].numbers, std::vector<std::string>{"203"});
    // Cutting a name is not reported as a problem.
    EXPECT_TRUE(got.problems.empty());
}

TEST(VCard, ToldApartByContent)
{
    EXPECT_TRUE(IsVCardText("BEGIN:VCARD\r\nFN:x\r\n"));
    // A byte order mark, empty lines, leading blanks and lower case may all come with the first
    // BEGIN:VCARD.
    EXPECT_TRUE(IsVCardText("\xEF\xBB\xBF\r\n\n  begin:vcard\n"));
    // The first line with content decides, so a BEGIN:VCARD further down does not make this a
    // vCard file.
    EXPECT_FALSE(IsVCardText("\"Alice\" <sip:alice@example.com>\nBEGIN:VCARD\n"));
    EXPECT_FALSE(IsVCardText("2015551,Alice\n"));
    EXPECT_FALSE(IsVCardText(""));
}

}  // namespace
}  // namespace tolvane::contacts
