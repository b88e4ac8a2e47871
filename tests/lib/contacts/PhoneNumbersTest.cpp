// The phone-number matcher: every form of a number against the contacts'.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "PhoneNumbers.h"
#include "Withheld.h"

namespace tolvane::contacts {
namespace {

// Fills a PhoneNumbers with contacts' numbers, each under an entry index, and checks which index
// Find gives for a caller, or kNone. Most tests are tables of callers run through ExpectRows,
// often under several regions, since the region decides whether a national form such as 030
// 1234567 can be placed in a country. The last two tests stand apart: one feeds RegionFromLocale a
// made-up environment, the other checks which texts IsWithheld takes for a withheld number.
constexpr std::size_t kNone = PhoneNumbers::kNone;

struct Row {
    const char *caller;
    std::size_t entry;  // what Find gives
};

void ExpectRows(const PhoneNumbers &numbers, std::initializer_list<Row> rows)
{
    for (const Row &row : rows) {
        // The same rows run under several regions, so a failure has to name the region as well as
        // the caller.
        SCOPED_TRACE(std::string("caller \"") + row.caller + "\", region \"" + numbers.Region() +
                     "\"");
        EXPECT_EQ(numbers.Find(row.caller), row.entry);
    }
}

TEST(PhoneNumbers, EveryFormOfAGermanNumberWithTheRegion)
{
    PhoneNumbers numbers("DE");
    ASSERT_TRUE(numbers.Add("+49 30 1234567", 0));
    // With DE, 030 1234567 loses its leading 0 and 0049301234567 its 00, and both come to
    // +49301234567. 1234567 lacks the area code and +43 is another country, so neither may match,
    // although the last digits agree.
    ExpectRows(numbers, {
                            {"+49 30 1234567", 0},
                            {"+49301234567", 0},
                            {"030 1234567", 0},
                            {"0301234567", 0},
                            {"0049301234567", 0},
                            {"tel:+49-30-1234567", 0},
                            {"tel:030-1234567;phone-context=+49", 0},
                            {"+49 (30) 123-45.67", 0},
                            {"030/123 45 67", 0},
                            {"+49 30 1234568", kNone},
                            {"1234567", kNone},
                            {"+43 30 1234567", kNone},
                        });
}

TEST(PhoneNumbers, WithoutARegionOnlyInternationalFormsMatchAcrossForms)
{
    PhoneNumbers numbers;
    ASSERT_TRUE(numbers.Add("+49 30 1234567", 0));
    // Without a region this number cannot be placed in a country, so it matches by its digits
    // alone: 089-765 43 21 gives the same 0897654321, while +49 89 7654321 does not.
    ASSERT_TRUE(numbers.Add("089 7654321", 1));
    ExpectRows(numbers, {
                            {"+49301234567", 0},
                            {"tel:+49-30-1234567", 0},
                            {"+49 (0)30 1234567", 0},
                            // The national number alone: a national-number match.
                            {"301234567", 0},
                            // Where a region would be needed to place them.
                            {"030 1234567", kNone},
                            {"0049301234567", kNone},
                            // A contact saved in national form: the same digits.
                            {"089-765 43 21", 1},
                            {"+49 89 7654321", kNone},
                        });
}

TEST(PhoneNumbers, TwoCountriesSharingNationalDigits)
{
    // NSN 301234567 in Germany and in France.
    for (const char *region : {"DE", "FR", ""}) {
        PhoneNumbers numbers(region);
        ASSERT_TRUE(numbers.Add("+49 30 1234567", 0));
        ASSERT_TRUE(numbers.Add("+33 3 01 23 45 67", 1));
        // The country code alone tells the two contacts apart here, whatever the region; the (0)
        // in the last form is no part of the number.
        ExpectRows(numbers,
                   {{"+49301234567", 0}, {"+33301234567", 1}, {"+33 (0)3 01 23 45 67", 1}});
    }
    // 030 1234567 and 03 01 23 45 67 are the same ten digits, 0301234567. Read as German they are
    // entry 0, read as French entry 1. The contacts are added in the same order both times, so
    // only the region can make the difference.
    PhoneNumbers german("DE");
    german.Add("+49 30 1234567", 0);
    german.Add("+33 3 01 23 45 67", 1);
    ExpectRows(german, {{"030 1234567", 0}, {"0033 3 01 23 45 67", 1}});
    PhoneNumbers french("FR");
    french.Add("+49 30 1234567", 0);
    french.Add("+33 3 01 23 45 67", 1);
    ExpectRows(french, {{"03 01 23 45 67", 1}, {"0049 30 1234567", 0}});
    // Without a region the national number alone could be either.
    PhoneNumbers none;
    none.Add("+49 30 1234567", 0);
    none.Add("+33 3 01 23 45 67", 1);
    // With a single contact these digits do find it, as the test without a region shows; a second
    // contact that fits turns the answer into none, not into the first one added.
    ExpectRows(none, {{"301234567", kNone}});
}

TEST(PhoneNumbers, AnExtensionMatchesOnlyItself)
{
    for (const char *region : {"DE", "US", ""}) {
        PhoneNumbers numbers(region);
        ASSERT_TRUE(numbers.Add("201", 0));
        // This contact has 201 as its area code, so a match on part of a number would confuse it
        // with the extension.
        ASSERT_TRUE(numbers.Add("+49 201 7654321", 1));
        ExpectRows(numbers, {
                                {"201", 0},
                                {"tel:201", 0},
                                {"+49201", kNone},
                                {"0201", kNone},
                                {"+1 201", kNone},
                                {"2010", kNone},
                                {"20", kNone},
                            });
    }
    // Nor does an extension's number take a full number's place.
    PhoneNumbers numbers("DE");
    ASSERT_TRUE(numbers.Add("0201 7654321", 0));
    // The reverse case: neither the front part nor the tail of a stored full number may find it.
    ExpectRows(numbers, {{"201", kNone}, {"7654321", kNone}, {"+49 201 7654321", 0}});
}

TEST(PhoneNumbers, LettersAndEmptyAreNoNumbers)
{
    for (const char *region : {"DE", ""}) {
        PhoneNumbers numbers(region);
        for (const char *text : {"", "   ", "bob", "anonymous", "tel:", "-- ()"}) {
            SCOPED_TRACE(text);
            EXPECT_FALSE(numbers.Add(text, 0));
        }
        ASSERT_TRUE(numbers.Add("+49 30 1234567", 0));
        ExpectRows(numbers, {{"", kNone}, {"bob", kNone}, {"alice", kNone}, {"tel:", kNone}});
        // A stranger's megabyte of digits, which ends in the contact's, is
        // no number (and is not handed to the parser at all).
        const std::string huge = std::string(1000000, '9') + "+49301234567";
        EXPECT_FALSE(numbers.Add(huge, 1));
        EXPECT_EQ(numbers.Find(huge), kNone);
        // The refused texts, the huge one included, must leave nothing behind; only the one
        // accepted number counts.
        EXPECT_EQ(numbers.Size(), 1u);
    }
}

TEST(PhoneNumbers, TheFirstEntryKeepsANumberTwoEntriesGive)
{
    PhoneNumbers numbers("DE");
    numbers.Add("+49 30 1234567", 4);
    // In region DE this is the same number as the one above in another form, so entry 4, added
    // first, stays the answer.
    numbers.Add("030 1234567", 9);
    ExpectRows(numbers, {{"0301234567", 4}});
}

// FakeGetenv takes only a name, as getenv does, so the current case's environment reaches it
// through this pointer. It must be set before each call, since FakeGetenv does not check it for
// null.
const std::map<std::string, std::string> *g_environment = nullptr;

const char *FakeGetenv(const char *name)
{
    const auto found = g_environment->find(name);
    // Null stands for an unset variable, as with getenv. A found value points into the map, so the
    // map must outlive its use.
    return found == g_environment->end() ? nullptr : found->second.c_str();
}

TEST(PhoneNumbers, RegionFromTheLocale)
{
    struct Case {
        std::map<std::string, std::string> environment;
        const char *region;
    };
    // LC_ALL goes before LC_TELEPHONE, and that before LANG. An empty LC_ALL counts as unset, so
    // LANG gives SE; a set one decides even when it names no country, so C.UTF-8 gives no region
    // despite de_DE in LANG. A well-formed but unknown country, QQ, gives none either.
    const Case cases[] = {
        {{{"LANG", "de_DE.UTF-8"}}, "DE"},
        {{{"LANG", "en_GB"}}, "GB"},
        {{{"LANG", "de_AT.UTF-8@euro"}}, "AT"},
        {{{"LC_TELEPHONE", "de_CH.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "CH"},
        {{{"LC_ALL", "fr_FR.UTF-8"}, {"LC_TELEPHONE", "de_DE.UTF-8"}}, "FR"},
        {{{"LC_ALL", ""}, {"LANG", "sv_SE.UTF-8"}}, "SE"},
        {{{"LC_ALL", "C.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, ""},
        {{{"LANG", "POSIX"}}, ""},
        {{{"LANG", "xx_QQ.UTF-8"}}, ""},
        {{}, ""},
    };
    for (const Case &c : cases) {
        g_environment = &c.environment;
        EXPECT_EQ(RegionFromLocale(FakeGetenv), c.region);
    }
    EXPECT_TRUE(IsKnownRegion("DE"));
    // The matcher without a phone-number library accepts QQ, so this holds only in a build that
    // has one.
    EXPECT_FALSE(IsKnownRegion("QQ"));
}

TEST(Withheld, TheWordsOfAWithheldNumber)
{
    // Case and surrounding white space, a line end included, make no difference, and an empty
    // number counts as withheld.
    for (const char *number : {"", " ", "anonymous", "Anonymous", "ANONYMOUS", "unavailable",
                               "Restricted", " restricted\r\n"}) {
        EXPECT_TRUE(IsWithheld(number)) << number;
    }
    // The whole text must be one of the words: a part, anon, or a longer text, anonymous2, does
    // not count.
    for (const char *number : {"2015551", "alice", "anon", "+4930123", "anonymous2"}) {
        EXPECT_FALSE(IsWithheld(number)) << number;
    }
}

}  // namespace
}  // namespace tolvane::contacts
