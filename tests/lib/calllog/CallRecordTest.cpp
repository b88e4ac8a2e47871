// The record as one line of JSON: every control escaped, read back as it
// was written, and lines that are no record refused.
#include <gtest/gtest.h>

#include "CallRecord.h"

namespace tolvane::calllog {
namespace {

// The record the tests start from; each changes only the field it is about. label stays unset and
// withheld keeps its default, which the whole-line comparison shows as false. The name holds a
// two-byte UTF-8 letter, so text beyond ASCII goes through ToJsonLine too.
CallRecord Sample()
{
    CallRecord record;
    record.began = "2026-12-25T08:01:02+01:00";
    record.ended = "2026-12-25T08:01:09+01:00";
    record.source = "baresip";
    record.line = "sip:b@127.0.0.1";
    record.number = "0301234567";
    record.international = "+49301234567";
    record.name = "J\xC3\xBCrgen";
    record.nameFrom = "contacts.vcf, line 1";
    record.outcome = outcome::kAnswered;
    record.announced = 3;
    return record;
}

TEST(CallRecordJson, OneLineInTheOrderWritten)
{
    EXPECT_EQ(ToJsonLine(Sample()),
              "{\"began\":\"2026-12-25T08:01:02+01:00\",\"ended\":\"2026-12-25T08:01:09+01:00\","
              "\"source\":\"baresip\",\"line\":\"sip:b@127.0.0.1\",\"number\":\"0301234567\","
              "\"international\":\"+49301234567\",\"name\":\"J\xC3\xBCrgen\","
              "\"nameFrom\":\"contacts.vcf, line 1\",\"withheld\":false,"
              "\"outcome\":\"answered\",\"announced\":3}\n");
    // An unset label leaves no key in the line, as the comparison above shows; once set, it comes
    // right after line.
    CallRecord labelled = Sample();
    labelled.label = "Office";
    EXPECT_NE(ToJsonLine(labelled).find("\"line\":\"sip:b@127.0.0.1\",\"label\":\"Office\","),
              std::string::npos);
}

TEST(CallRecordJson, EveryControlEscaped)
{
    // Both fields are std::string because one name holds a NUL byte, which would end a C string
    // after its first letter.
    struct Case {
        std::string name;
        std::string escaped;
    };
    const Case cases[] = {
        {"a\nb", "a\\nb"},
        {"a\rb", "a\\rb"},
        {std::string("a\0b", 3), "a\\u0000b"},
        {"\x1b[31mred", "\\u001b[31mred"},
        {"del\x7f", "del\\u007f"},
        {"c1\xC2\x85next\xC2\x9b", "c1\\u0085next\\u009b"},
        {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "ls\\u2028ps\\u2029"},
        {"quote\" back\\", "quote\\\" back\\\\"},
        {"\xC2\xA0kept \xE2\x80\xA6", "\xC2\xA0kept \xE2\x80\xA6"},  // no controls
        {"bad \xff", "bad \xEF\xBF\xBD"},  // not UTF-8: replaced, never thrown
    };
    for (const Case &c : cases) {
        CallRecord record = Sample();
        record.name = c.name;
        const std::string line = ToJsonLine(record);
        EXPECT_NE(line.find("\"name\":\"" + c.escaped + "\""), std::string::npos) << line;
        // The newline at the end must be the only one, or one record would read as two lines of
        // the log.
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
        for (std::size_t i = 0; i + 1 < line.size(); ++i) {
            // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative
            // there and fail the comparison with 0x20.
            ASSERT_GE(static_cast<unsigned char>(line[i]), 0x20) << line;
            ASSERT_NE(static_cast<unsigned char>(line[i]), 0x7F) << line;
        }
        CallRecord read;
        ASSERT_TRUE(FromJsonLine(line, read)) << line;
        // The byte 0xFF was written as U+FFFD, so that name cannot come back as it was; the others
        // must.
        if (c.name.find('\xff') == std::string::npos) {
            EXPECT_EQ(read.name, c.name);
        }
    }
}

TEST(CallRecordJson, ReadBack)
{
    CallRecord record = Sample();
    record.withheld = true;
    record.label = "Home";
    CallRecord read;
    ASSERT_TRUE(FromJsonLine(ToJsonLine(record), read));
    // Comparing the two lines compares all the fields that are written, label and withheld
    // included.
    EXPECT_EQ(ToJsonLine(read), ToJsonLine(record));
    EXPECT_TRUE(Answered(read));
    read.outcome = "blocked";  // an outcome of another announcer: kept, not answered
    ASSERT_TRUE(FromJsonLine(ToJsonLine(read), read));
    EXPECT_EQ(read.outcome, "blocked");
    EXPECT_FALSE(Answered(read));
}

TEST(CallRecordJson, NoRecord)
{
    // The rows from withheld on have a valid began, so it is the wrong type or range of the other
    // value that gets them refused.
    const char *lines[] = {
        "",
        "not json",
        "[1,2]",
        "{\"began\":\"2026-12-25T08:01:02+01:00\",\"name\":",  // half a line
        "{\"ended\":\"2026-12-25T08:01:09+01:00\"}",           // no beginning
        "{\"began\":12}",
        "{\"began\":\"2026-12-25T08:01:02+01:00\",\"withheld\":\"no\"}",
        "{\"began\":\"2026-12-25T08:01:02+01:00\",\"announced\":-1}",
        "{\"began\":\"2026-12-25T08:01:02+01:00\",\"announced\":1.5}",
        "{\"began\":\"2026-12-25T08:01:02+01:00\",\"name\":[]}",
    };
    for (const char *line : lines) {
        CallRecord read;
        EXPECT_FALSE(FromJsonLine(line, read)) << line;
    }
    CallRecord read;
    // began alone makes a record, and an unknown key is passed over even when its value is an
    // object.
    EXPECT_TRUE(FromJsonLine("{\"began\":\"2026-12-25T08:01:02+01:00\",\"new\":{}}", read));
}

}  // namespace
}  // namespace tolvane::calllog
