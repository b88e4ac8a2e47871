// The call log's bound: when the next record would take the file past its
// limit, the file becomes PATH.1 (replacing the older one) and a new file
// holds the record; a record that cannot be written whole is taken back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>

#include "CallLogFile.h"
#include "TempFolder.h"

namespace tolvane::calllog {
namespace {

using test::TempFolder;

// Stands for a file that does not exist, so the rows can tell it from an empty one. They hold it
// as std::string, so comparing with it compares the text.
constexpr char kMissing[] = "(missing)";

std::string Contents(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? TempFolder::ReadFile(path) : kMissing;
}

TEST(Rotation, TheLimitDecidesWhenTheLogBecomesItsOlderFile)
{
    struct Row {
        const char *what;
        std::string log;    // before; kMissing: no file
        std::string older;  // PATH.1 before
        std::string record;
        std::uint64_t limit;
        std::string logAfter;
        std::string olderAfter;
    };
    // "one\n" is 4 bytes and "twotwo\n" is 7, together 11: a limit of 11 still takes both, a limit
    // of 10 rotates first. An empty log is not rotated even for the 16 bytes of "longer than
    // ten\n", since a new file would leave no more room than it has.
    const Row rows[] = {
        {"no log yet", kMissing, kMissing, "one\n", 10, "one\n", kMissing},
        {"under the limit", "one\n", kMissing, "two\n", 10, "one\ntwo\n", kMissing},
        {"exactly at the limit", "one\n", kMissing, "twotwo\n", 11, "one\ntwotwo\n", kMissing},
        {"one byte past the limit", "one\n", kMissing, "twotwo\n", 10, "twotwo\n", "one\n"},
        {"the older file replaced", "one\n", "zero\n", "twotwo\n", 10, "twotwo\n", "one\n"},
        {"an empty log takes a record over the limit", "", kMissing, "longer than ten\n", 10,
         "longer than ten\n", kMissing},
        {"a record over the limit after a rotation", "one\n", kMissing, "longer than ten\n", 10,
         "longer than ten\n", "one\n"},
        {"the log already past the limit", "0123456789abc\n", "zero\n", "x\n", 10, "x\n",
         "0123456789abc\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const TempFolder folder("rotation");
        ASSERT_TRUE(folder.Made());
        const std::string log = folder / "calls.jsonl";
        // An empty string still makes a file here; only kMissing leaves it out.
        if (row.log != kMissing) {
            TempFolder::WriteFile(log, row.log);
        }
        if (row.older != kMissing) {
            TempFolder::WriteFile(RotatedCallLogPath(log), row.older);
        }
        std::string error;
        EXPECT_TRUE(AppendToCallLog(log, row.record, row.limit, error)) << error;
        EXPECT_EQ(Contents(log), row.logAfter);
        EXPECT_EQ(Contents(RotatedCallLogPath(log)), row.olderAfter);
    }
}

TEST(Rotation, RecordsInARowKeepTheLogAndItsOlderFileEachWithinTheLimit)
{
    const TempFolder folder("rotation");
    ASSERT_TRUE(folder.Made());
    const std::string log = folder / "calls.jsonl";
    std::string error;
    // Each record is 3 bytes and the limit is 7, so a file holds two. c3 would make 9 and moves a1
    // and b2 to the older file; e5 moves c3 and d4 there in turn, and a1 and b2 are gone.
    for (const char *record : {"a1\n", "b2\n", "c3\n", "d4\n", "e5\n"}) {
        ASSERT_TRUE(AppendToCallLog(log, record, 7, error)) << error;
    }
    EXPECT_EQ(Contents(log), "e5\n");
    EXPECT_EQ(Contents(RotatedCallLogPath(log)), "c3\nd4\n");
}

TEST(Rotation, TheOlderFileIsNamedAfterTheLog)
{
    EXPECT_EQ(RotatedCallLogPath("/home/u/.local/state/tolvane/calls.jsonl"),
              "/home/u/.local/state/tolvane/calls.jsonl.1");
    EXPECT_EQ(RotatedCallLogPath("calls"), "calls.1");
}

TEST(Rotation, ANewLogAndItsFolderArePrivate)
{
    const TempFolder folder("rotation");
    ASSERT_TRUE(folder.Made());
    const std::string log = folder / "state/tolvane/calls.jsonl";
    std::string error;
    // Neither folder exists yet, so the append has to make both. The record's 4 bytes are over the
    // limit of 3, which a new log accepts; the second record then forces the rotation.
    ASSERT_TRUE(AppendToCallLog(log, "one\n", 3, error)) << error;
    ASSERT_TRUE(AppendToCallLog(log, "two\n", 3, error)) << error;  // rotated: a new file
    for (const std::string &path : {log, RotatedCallLogPath(log)}) {
        struct stat info;
        ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
        // The mask drops the file type and leaves the permission bits.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
    }
    struct stat info;
    ASSERT_EQ(stat((folder / "state/tolvane").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(Rotation, ARecordThatCannotBeWrittenWholeIsTakenBack)
{
    // The process may write files up to 12 bytes: the record's first bytes
    // go in, the rest is refused, as on a disk that fills up mid-record.
    const TempFolder folder("rotation");
    ASSERT_TRUE(folder.Made());
    const std::string log = folder / "calls.jsonl";
    TempFolder::WriteFile(log, "one\n");
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process; ignored, the
    // write fails with an error instead.
    signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    // Only the soft limit goes down. A process without privileges could not raise a lowered hard
    // limit again.
    small.rlim_cur = 12;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    // The log already has 4 bytes, so 8 of the record's 19 fit below the limit of 12 before a
    // write is refused.
    const bool appended = AppendToCallLog(log, "a record of twenty\n", kCallLogLimit, error);
    // The limit is lifted before anything is checked, because it holds for the whole process,
    // including test output that goes to a file. The outcome waits in appended.
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, SIG_DFL);

    EXPECT_FALSE(appended);
    // Only the beginning is compared; what follows is the reason, which is shown if the check
    // fails.
    EXPECT_EQ(error.rfind("cannot write it: ", 0), 0u) << error;
    EXPECT_EQ(Contents(log), "one\n") << "half a record was left in the log";
    EXPECT_EQ(Contents(RotatedCallLogPath(log)), kMissing);
    // The next record that fits goes in after the whole ones.
    EXPECT_TRUE(AppendToCallLog(log, "two\n", kCallLogLimit, error)) << error;
    EXPECT_EQ(Contents(log), "one\ntwo\n");
}

}  // namespace
}  // namespace tolvane::calllog
