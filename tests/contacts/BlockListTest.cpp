// The block file: numbers and prefixes in any form, matched as the address
// books match.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AddressBook.h"
#include "BlockList.h"

namespace tolvane::host {
namespace {

// Parses a block text into entries, builds an address book for a region from them and asks that
// book which entry a caller meets. Blocked does the first two steps and hands the lines that could
// not be used back through problems; the tests then call Find with an empty first argument and the
// caller's number. What the big table compares is the line of the entry found, so its expected
// values hang on the order of the lines in the text.
AddressBook Blocked(const std::string &text, const std::string &region,
                    std::vector<std::string> &problems)
{
    std::vector<AddressEntry> entries;
    std::string error;
    // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and this function
    // has to return a book.
    EXPECT_TRUE(BlockListFormat().parse(text, entries, problems, error)) << error;
    return AddressBook::Of(entries, region);
}

TEST(BlockList, NumbersAndPrefixesInAnyForm)
{
    std::vector<std::string> problems;
    const AddressBook book = Blocked(
        "# never again\n"
        "+49 30 1234567\n"
        "  0900*  \n"
        "09001 5*\n"
        "+44 70*\n"
        "tel:+1-201-555-0100\n"
        "spam\n"
        "*\n"
        " # another comment\n"
        "\n"
        "555 12*\n",
        "DE", problems);
    EXPECT_EQ(problems, std::vector<std::string>{"8: a prefix without a digit"});
    struct Case {
        const char *caller;
        int line;  // 0: not blocked
    } const cases[] = {
        {"0301234567", 2},
        {"+49 (30) 123-4567", 2},
        {"tel:+49-30-1234567", 2},
        {"004930 1234567", 2},
        {"0301234568", 0},
        // A national prefix stands for the country's numbers that begin so.
        {"09001234567", 3},
        {"+49 900 1234567", 3},
        {"0901234567", 0},
        {"090015555", 4},  // the longest prefix
        {"+447012345678", 5},
        {"00447012345678", 5},
        {"+447112345678", 0},
        {"+12015550100", 6},
        {"2015550100", 0},  // a US number, read as German
        {"spam", 7},
        {"Spam", 0},
        {"55512", 11},
        {"5551299", 11},
        {"+4955512", 0},
        {"", 0},
        {"anonymous", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.caller);
        const AddressEntry *entry = book.Find("", c.caller);
        EXPECT_EQ(entry != nullptr ? entry->line : 0, c.line);
    }
}

TEST(BlockList, WithoutARegionNationalPrefixesMatchAsWritten)
{
    std::vector<std::string> problems;
    // With no country to place it in, 0900* covers only callers whose own digits begin with 0900,
    // while +49 30* carries its country and still needs the caller in international form.
    const AddressBook book = Blocked("0900*\n+49 30*\n", "", problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_NE(book.Find("", "0900 123"), nullptr);
    EXPECT_EQ(book.Find("", "+49 900 123"), nullptr);
    EXPECT_NE(book.Find("", "+49 30 1234567"), nullptr);
    EXPECT_EQ(book.Find("", "030 1234567"), nullptr);
}

}  // namespace
}  // namespace tolvane::host
