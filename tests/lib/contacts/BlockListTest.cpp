// The block file: numbers and prefixes in any form, matched as the address
// books match.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AddressBook.h"
#include "BlockList.h"

namespace tolvane::contacts {
namespace {

AddressBook Blocked(const std::string &text, const std::string &region,
                    std::vector<std::string> &problems)
{
    std::vector<AddressEntry> entries;
    std::string error;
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
    const AddressBook book = Blocked("0900*\n+49 30*\n", "", problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_NE(book.Find("", "0900 123"), nullptr);
    EXPECT_EQ(book.Find("", "+49 900 123"), nullptr);
    EXPECT_NE(book.Find("", "+49 30 1234567"), nullptr);
    EXPECT_EQ(book.Find("", "030 1234567"), nullptr);
}

// A note after an entry is a comment when a blank and '#' begin it; a line
// that can name no caller is refused with a warning, never kept as an entry
// that nothing matches.
TEST(BlockList, NotesAfterEntriesAndLinesThatNameNobody)
{
    struct Case {
        const char *line;
        const char *blocked;  // a caller the line blocks; null: refused
        const char *problem;  // the warning's start, for a refused line
    } const cases[] = {
        {"0301111111   # the spammer", "0301111111", nullptr},
        {"0301111111\t# the spammer", "+49 30 1111111", nullptr},
        {"0900*  # premium rate", "09001234", nullptr},
        {"spam # the SIP user", "spam", nullptr},
        {"+49 30 1234567 # with blanks inside", "0301234567", nullptr},
        {"*31#0301234567", "*31#0301234567", nullptr},
        {"0301111111 the spammer", nullptr,
         "1: \"0301111111 the spammer\" is no number, prefix or single word"},
        {"Bob Spammer", nullptr, "1: \"Bob Spammer\" is no number"},
        {"0301111111 \x1b[2J", nullptr, "1: \"0301111111 \\x1b[2J\" is no number"},
        {"# # only a comment", nullptr, nullptr},
        {"   #", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> problems;
        const AddressBook book = Blocked(std::string(c.line) + "\n", "DE", problems);
        if (c.blocked != nullptr) {
            EXPECT_TRUE(problems.empty()) << problems.front();
            ASSERT_EQ(book.Entries().size(), 1u);
            const AddressEntry *entry = book.Find("", c.blocked);
            EXPECT_TRUE(entry != nullptr && entry->line == 1);
        } else {
            EXPECT_TRUE(book.Entries().empty());
            if (c.problem == nullptr) {
                EXPECT_TRUE(problems.empty());
            } else {
                ASSERT_EQ(problems.size(), 1u);
                EXPECT_EQ(problems[0].rfind(c.problem, 0), 0u) << problems[0];
            }
        }
    }
}

}  // namespace
}  // namespace tolvane::contacts
