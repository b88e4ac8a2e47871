// The one case fold: the categories a caller's card carries against those
// the user gives --ring-through, and the endings of editors' files, in any
// script.
#include <gtest/gtest.h>

#include <string>

#include "EditorFiles.h"
#include "TextCase.h"
#include "VCard.h"

namespace tolvane::contacts {
namespace {

TEST(TextCase, CategoriesMatchInAnyCaseAndScript)
{
    const VCards cards = ParseVCards(
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Dr. Weber\r\nTEL:+49 30 1234567\r\n"
        "CATEGORIES:\xC3\x84RZTE,Family,\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x8A\xCE\x91,"
        "\xD0\x92\xD0\xA0\xD0\x90\xD0\xA7\xD0\x98,STRA\xE1\xBA\x9E"
        "E,\xF0\x90\x90\x80\r\n"
        "END:VCARD\r\n");
    ASSERT_EQ(cards.cards.size(), 1u);
    const auto carries = [&cards](const std::string &wanted) {
        for (const std::string &category : cards.cards[0].categories) {
            if (SameButCase(category, wanted)) {
                return true;
            }
        }
        return false;
    };
    struct Case {
        const char *wanted;  // as given to --ring-through
        bool matches;
    } const cases[] = {
        {"\xC3\xA4rzte", true},  // ärzte
        {"\xC3\x84rzte", true},  // Ärzte
        {"ARZTE", false},        // no umlaut: another word
        {"FAMILY", true},
        {"famil", false},
        {"\xCF\x83\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1", true},   // σοφία
        {"\xCF\x83\xCE\xBF\xCF\x86\xCE\xAF\xCF\x82", false},  // σοφίς
        {"\xD0\xB2\xD1\x80\xD0\xB0\xD1\x87\xD0\xB8", true},   // врачи
        {"stra\xC3\x9F"
         "e",
         true},                      // straße for STRAẞE
        {"\xF0\x90\x90\xA8", true},  // Deseret, beyond the first plane
        {"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wanted);
        EXPECT_EQ(carries(c.wanted), c.matches);
    }
}

TEST(TextCase, FoldKeepsWhatIsNoLetter)
{
    // Final and medial sigma, long s, and bytes that are not UTF-8.
    EXPECT_EQ(FoldedCase("\xCF\x82"), FoldedCase("\xCE\xA3"));
    EXPECT_EQ(FoldedCase("\xC5\xBF"), "s");
    EXPECT_EQ(FoldedCase("A\xFF"
                         "B\xC3"),
              "a\xFF"
              "b\xC3");
    EXPECT_EQ(FoldedCase("0900-123 #*"), "0900-123 #*");
    EXPECT_TRUE(IsHiddenOrTemporary("CARD.SWP"));
    EXPECT_FALSE(IsHiddenOrTemporary("card.vcf"));
}

}  // namespace
}  // namespace tolvane::contacts
