// Which line a call is for, and what the plug-in is given to say for it.
#include <gtest/gtest.h>

#include <string>

#include "HostText.h"
#include "LineLabels.h"

namespace tolvane::announce {
namespace {

TEST(LineLabels, TheLabelTravelsInTheDescription)
{
    // A name of 120 bytes: with ", for Support" only 114 of it fit in the
    // lookup's 127 bytes.  One of 60 two-byte characters (UTF-8 natively)
    // is cut at a whole character.
    const std::string longName(120, 'n');
    std::string wide;
    for (int i = 0; i < 60; ++i) {
        wide += "\xC3\x9C";
    }
    struct Case {
        std::string description;
        const char *number;
        bool withheld;
        std::string want;
    } const cases[] = {
        {"Alice", "2015551", false, "Alice, for Support"},
        // No name: a number the plug-in would speak itself, else unknown.
        {"", "201", false, "201, for Support"},
        {"", "2015", false, "2015, for Support"},
        {"", "20155", false, "an unknown caller, for Support"},
        {"", "", false, "an unknown caller, for Support"},
        {"", "anonymous", true, "an unknown caller, for Support"},
        {"", "12", true, "an unknown caller, for Support"},
        // A long name gives way to the label, which is heard whole.
        {longName, "2015551", false, std::string(114, 'n') + ", for Support"},
        {wide, "2015551", false, wide.substr(0, 114) + ", for Support"},
        {"", "\xC3\x9C\xC3\x9C\xC3\x9C", false, "an unknown caller, for Support"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.description + "/" + c.number);
        EXPECT_EQ(
            LabelledDescription(host::ToHostText(c.description), c.number, c.withheld, "Support"),
            host::ToHostText(c.want));
    }
}

TEST(LineLabels, ALineIsKnownByItsAddressOrName)
{
    LineLabels labels;
    std::string error;
    ASSERT_TRUE(labels.Add("sip:Support@Example.COM=Support", error)) << error;
    ASSERT_TRUE(labels.Add("sales@example.com:5062=Sales", error)) << error;
    ASSERT_TRUE(labels.Add("home = Home office", error)) << error;
    ASSERT_TRUE(labels.Add("sip:200@pbx.example.com=Desk 200", error)) << error;
    struct Case {
        const char *line;
        const char *label;
    } const cases[] = {
        {"sip:Support@example.com", "Support"},
        {"sip:Support@example.com:5060", "Support"},  // no port given: every port
        {"SIP:Support@EXAMPLE.com;transport=tcp", "Support"},
        {"sip:support@example.com", ""},  // the user part keeps its case
        {"sip:sales@example.com:5062", "Sales"},
        {"sip:sales@example.com:5060", ""},
        {"sip:sales@example.com", ""},
        {"home", "Home office"},
        {"Home", ""},
        {"sip:200@pbx.example.com", "Desk 200"},
        {"sip:2000@pbx.example.com", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(labels.LabelOf(c.line), c.label);
    }
    for (const char *bad : {"support", "=Support", "sip:a@b=", "home=Two", "x=\x1b[2J", "x=\xff",
                            "x=12345678901234567890123456789012345678901"}) {
        SCOPED_TRACE(bad);
        error.clear();
        EXPECT_FALSE(labels.Add(bad, error));
        EXPECT_EQ(error.rfind("--line", 0), 0u) << error;
    }
}

// A label's limit counts the bytes the plug-in is given, and the longest
// label leaves the caller's name room to be heard: a name of 40 two-byte
// characters whole, one of four-byte characters cut, never dropped.
TEST(LineLabels, TheLongestLabelLeavesTheNameRoom)
{
    const auto repeat = [](const std::string &piece, int times) {
        std::string text;
        for (int i = 0; i < times; ++i) {
            text += piece;
        }
        return text;
    };
    const std::string umlauts = repeat("\xC3\x9C", 20);  // 40 bytes
    struct Case {
        std::string label;
        bool taken;
    } const cases[] = {
        {std::string(kLineLabelLimit, 'L'), true},
        {std::string(kLineLabelLimit + 1, 'L'), false},
        {umlauts, true},
        {umlauts + "x", false},
        {repeat("\xF0\x9F\x93\x9E", 10), true},   // 10 four-byte characters, 40 bytes
        {repeat("\xF0\x9F\x93\x9E", 40), false},  // 40 of them, 160 bytes
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        LineLabels labels;
        std::string error;
        EXPECT_EQ(labels.Add("sip:a@example.com=" + c.label, error), c.taken) << error;
        if (!c.taken) {
            const std::string bytes = std::to_string(host::ToHostText(c.label).size());
            EXPECT_NE(error.find("takes " + bytes +
                                 " bytes; a label may take at most 40 (40 "
                                 "letters A-Z; other letters and scripts take 2 to 4 bytes"),
                      std::string::npos)
                << error;
            continue;
        }
        for (const std::string &name : {repeat("\xC3\xB6", 40), repeat("\xE6\x9D\xB1", 40)}) {
            const std::string said = host::FromHostText(LabelledDescription(
                host::ToHostText(name), "2015551", false, host::ToHostText(c.label)));
            const std::string suffix = ", for " + c.label;
            ASSERT_GT(said.size(), suffix.size()) << said;
            EXPECT_EQ(said.substr(said.size() - suffix.size()), suffix);
            EXPECT_LE(host::ToHostText(said).size(), 127u);
            const std::string heard = said.substr(0, said.size() - suffix.size());
            EXPECT_EQ(name.rfind(heard, 0), 0u) << said;
            EXPECT_GE(heard.size(), name[0] == '\xC3' ? name.size() : 78u) << said;
        }
    }
}

// What the user gave is shown escaped: an address holding ESC and BEL, a
// label turned around by U+202E.
TEST(LineLabels, TheSummaryIsEscaped)
{
    LineLabels labels;
    std::string error;
    ASSERT_TRUE(labels.Add("sip:a\x1b[2J\x07@example.com=Sup\xE2\x80\xAEtroppus", error)) << error;
    EXPECT_EQ(labels.Summary(), "sip:a\\x1b[2J\\x07@example.com = Sup\\u202etroppus");
}

}  // namespace
}  // namespace tolvane::announce
