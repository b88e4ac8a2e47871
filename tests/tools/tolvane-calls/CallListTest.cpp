// What tolvane-calls reads: the calls of a log and its older file newest
// first by when they began (not by when they ended, as the files hold
// them), and a listing that never leaves out a file while a writer rotates
// the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "CallList.h"
#include "CallLogFile.h"
#include "CallRecord.h"
#include "TempFolder.h"

namespace tolvane::calls {
namespace {

std::string Line(const std::string &number, const std::string &began, const std::string &ended)
{
    calllog::CallRecord record;
    record.began = began;
    record.ended = ended;
    record.source = "baresip";
    record.line = "sip:b@127.0.0.1";
    record.number = number;
    record.nameFrom = "none";
    record.outcome = calllog::outcome::kGivenUp;
    record.announced = 1;
    return calllog::ToJsonLine(record);
}

std::vector<std::string> Numbers(const std::vector<ListedCall> &calls)
{
    std::vector<std::string> numbers;
    for (const ListedCall &call : calls) {
        numbers.push_back(call.record.number);
    }
    return numbers;
}

TEST(CallList, NewestFirstByWhenTheyBegan)
{
    // Each file holds the calls in the order they ended.  "long" rang first
    // and went on while "short" rang and was given up; "all day" began
    // before everything in the older file and ended after it.  "short" was
    // recorded in another zone: its stamp reads earlier, its moment is later.
    const test::TempFolder folder("calls");
    const std::string log = folder / "calls.jsonl";
    test::TempFolder::WriteFile(
        calllog::RotatedCallLogPath(log),
        Line("older", "2026-01-01T09:50:00+01:00", "2026-01-01T09:55:00+01:00"));
    // Of two that began in one second, the one recorded later comes first.
    test::TempFolder::WriteFile(
        log,
        Line("same second, earlier", "2026-01-01T11:00:00+01:00", "2026-01-01T11:00:01+01:00") +
            Line("short", "2026-01-01T03:05:00-06:00", "2026-01-01T03:06:00-06:00") +
            Line("long", "2026-01-01T10:00:00+01:00", "2026-01-01T10:30:00+01:00") +
            Line("all day", "2026-01-01T09:00:00+01:00", "2026-01-01T11:00:00+01:00") +
            Line("same second, later", "2026-01-01T11:00:00+01:00", "2026-01-01T11:00:05+01:00"));
    std::vector<ListedCall> calls;
    std::vector<std::string> warnings;
    std::string error;
    ASSERT_TRUE(ReadCalls(log, calls, warnings, error)) << error;
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(Numbers(calls),
              (std::vector<std::string>{"same second, later", "same second, earlier", "short",
                                        "long", "older", "all day"}));
}

TEST(CallList, NoFileLeftOutWhileTheLogRotates)
{
    // A writer appends numbered records to a log rotated every few dozen,
    // as the announcer does; every listing taken meanwhile holds a run of
    // numbers without a gap, up to one at least as new as the listing
    // before it.
    const test::TempFolder folder("calls");
    const std::string log = folder / "calls.jsonl";
    constexpr int kRecords = 4000;
    constexpr std::uint64_t kLimit = 8 * 1024;
    std::atomic<bool> done{false};
    std::string failed;
    std::thread writer([&] {
        for (int i = 0; i < kRecords && failed.empty(); ++i) {
            std::string error;
            if (!calllog::AppendToCallLog(log,
                                          Line(std::to_string(i), "2026-01-01T10:00:00+01:00",
                                               "2026-01-01T10:00:05+01:00"),
                                          kLimit, error)) {
                failed = error;
            }
        }
        done = true;
    });
    int listings = 0;
    int gaps = 0;
    int older = 0;
    int torn = 0;
    int unread = 0;
    std::string reason;
    long newest = -1;
    while (!done) {
        std::vector<ListedCall> calls;
        std::vector<std::string> warnings;
        std::string error;
        if (!ReadCalls(log, calls, warnings, error)) {
            ++unread;
            reason = error;
            continue;
        }
        torn += !warnings.empty();  // never half a record
        std::vector<long> numbers;
        for (const ListedCall &call : calls) {
            numbers.push_back(std::stol(call.record.number));
        }
        std::sort(numbers.begin(), numbers.end());
        ++listings;
        if (numbers.empty()) {
            continue;
        }
        gaps += numbers.back() - numbers.front() + 1 != static_cast<long>(numbers.size());
        older += numbers.back() < newest;
        newest = std::max(newest, numbers.back());
    }
    writer.join();
    ASSERT_TRUE(failed.empty()) << failed;
    EXPECT_EQ(gaps, 0) << "listings with a file left out, of " << listings;
    EXPECT_EQ(older, 0) << "listings older than the one before, of " << listings;
    EXPECT_EQ(torn, 0) << "listings with half a record, of " << listings;
    EXPECT_EQ(unread, 0) << "listings that failed, of " << listings << ": " << reason;
    EXPECT_GT(listings, 10);
}

}  // namespace
}  // namespace tolvane::calls
