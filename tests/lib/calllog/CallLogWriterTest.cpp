// The call log's own thread: a record handed over never waits on the file,
// records land in order once the log can be written, those past the memory
// bound are counted and said, and the wait at exit is bounded when the
// writer is stuck (here: another writer holding the log's lock).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "CallLogFile.h"
#include "CallLogWriter.h"
#include "TempFolder.h"

namespace tolvane::calllog {
namespace {

using namespace std::chrono_literals;

// The lines the writer says, gathered; waited on as they come.
class Said {
public:
    std::function<void(const std::string &)> Sink()
    {
        return [this](const std::string &line) {
            std::lock_guard<std::mutex> hold(lock_);
            lines_.push_back(line);
            changed_.notify_all();
        };
    }
    bool WaitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, 30s, [&] { return lines_.size() >= count; });
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return lines_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

std::string Record(int i)
{
    return "{\"began\":\"2026-01-01T10:00:00+01:00\",\"number\":\"" + std::to_string(1000 + i) +
           "\"}\n";
}

TEST(CallLogWriter, KeptInMemoryUntilTheLogCanBeWrittenThenInOrder)
{
    // The log's folder is a file at first: nothing can be written.
    const test::TempFolder folder("calllog");
    const std::string log = folder / "state/calls.jsonl";
    test::TempFolder::WriteFile(folder / "state", "");
    Said said;
    CallLogWriter writer(log, kCallLogLimit, said.Sink(), 3 * Record(0).size());
    for (int i = 0; i < 5; ++i) {
        writer.Write(Record(i));  // three kept, two past the bound
    }
    ASSERT_TRUE(said.WaitFor(2));
    const std::string shown = "the call log " + log;
    // The writer's failure and the bound reached by the calls are said by
    // two threads, in whichever order they come to it.
    std::vector<std::string> first = said.Lines();
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first,
              (std::vector<std::string>{
                  "! cannot keep " + shown +
                      " (cannot open it: Not a directory): the calls wait in memory until it "
                      "can be written; they are announced all the same",
                  "! " + shown +
                      " is still not written and 3 calls wait for it, the most kept in "
                      "memory: the calls from now on go unrecorded until it is written"}));
    std::filesystem::remove(folder / "state");
    std::filesystem::create_directory(folder / "state");
    ASSERT_TRUE(said.WaitFor(3));  // tried again by itself
    EXPECT_EQ(said.Lines().back(),
              "! " + shown +
                  " is written again; 2 calls went unrecorded meanwhile (more waited than "
                  "memory keeps)");
    EXPECT_EQ(test::TempFolder::ReadFile(log), Record(0) + Record(1) + Record(2));
    writer.Write(Record(5));
    std::string unwritten;
    EXPECT_TRUE(writer.Flush(unwritten)) << unwritten;
    EXPECT_EQ(test::TempFolder::ReadFile(log), Record(0) + Record(1) + Record(2) + Record(5));
    EXPECT_EQ(said.Lines().size(), 3u);
}

TEST(CallLogWriter, AStuckLogIsWaitedForAtExitOnlySoLong)
{
    const test::TempFolder folder("calllog");
    const std::string log = folder / "calls.jsonl";
    test::TempFolder::WriteFile(log, "");
    // Another writer holds the log's lock, as one on a hung disk would.
    const int other = open(log.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    Said said;
    CallLogWriter writer(log, kCallLogLimit, said.Sink());
    writer.Write(Record(0));
    writer.Write(Record(1));
    std::string unwritten;
    EXPECT_FALSE(writer.Flush(unwritten, 200ms, 10s));
    EXPECT_EQ(unwritten, "the call log " + log +
                             " could not be written in time: 2 calls are "
                             "not recorded");
    EXPECT_EQ(test::TempFolder::ReadFile(log), "");
    // Once the lock is given up they are written all the same.
    close(other);
    EXPECT_TRUE(writer.Flush(unwritten)) << unwritten;
    EXPECT_EQ(test::TempFolder::ReadFile(log), Record(0) + Record(1));
    EXPECT_TRUE(said.Lines().empty());
}

TEST(CallLogWriter, OnlyARegularFileAtThePlaceIsWritten)
{
    // A link at the log's place (another user's trap in a shared folder),
    // a FIFO nobody reads, a folder: refused at once, what they lead to
    // untouched.
    const test::TempFolder folder("calllog");
    test::TempFolder::WriteFile(folder / "target", "theirs\n");
    std::filesystem::create_symlink(folder / "target", folder / "link");
    std::filesystem::create_symlink(folder / "nowhere", folder / "dangling");
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(folder / "folder");
    struct Case {
        const char *name;
        const char *reason;
    };
    const Case cases[] = {
        {"link", "it is a symbolic link, which is not followed"},
        {"dangling", "it is a symbolic link, which is not followed"},
        {"fifo", "it is a FIFO, not a regular file"},
        {"folder", "cannot open it: Is a directory"},
    };
    for (const Case &c : cases) {
        std::string error;
        EXPECT_FALSE(AppendToCallLog(folder / c.name, Record(0), kCallLogLimit, error)) << c.name;
        EXPECT_EQ(error, c.reason) << c.name;
    }
    EXPECT_EQ(test::TempFolder::ReadFile(folder / "target"), "theirs\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "nowhere"));
}

}  // namespace
}  // namespace tolvane::calllog
