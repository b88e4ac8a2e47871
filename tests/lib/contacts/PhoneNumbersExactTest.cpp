// The matcher of the build without a phone-number library (the Windows
// build), built natively from the same sources: numbers match only as
// written, separators aside.
#include <gtest/gtest.h>

#include <string>

#include "PhoneNumbers.h"

namespace tolvane::contacts {
namespace {

TEST(PhoneNumbersExact, OnlyAsWrittenSeparatorsAside)
{
    PhoneNumbers numbers("DE");
    ASSERT_TRUE(numbers.Add("+49 30 1234567", 0));
    ASSERT_TRUE(numbers.Add("tel:201", 1));
    EXPECT_FALSE(numbers.Add("bob", 2));
    EXPECT_FALSE(numbers.Add("", 2));
    const struct {
        const char *caller;
        std::size_t entry;
    } rows[] = {
        {"+49301234567", 0},
        {"tel:+49-30-1234567", 0},
        {"+49 (30) 123.45/67", 0},
        {"030 1234567", PhoneNumbers::kNone},
        {"0049301234567", PhoneNumbers::kNone},
        {"201", 1},
        {"+201", PhoneNumbers::kNone},
        {"bob", PhoneNumbers::kNone},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(numbers.Find(row.caller), row.entry) << row.caller;
    }
    EXPECT_NE(std::string(NumberMatching()).find("only as written"), std::string::npos);
    EXPECT_TRUE(IsKnownRegion("QQ"));
}

}  // namespace
}  // namespace tolvane::contacts
