// The call log written on a thread of its own, so that nothing a call needs
// waits on the log's file: a slow disk, a hung network home, a file locked by
// another announcer.  Records are handed over at once and written in the
// order handed, each whole and flushed before the next (see AppendToCallLog).
//
// A log that cannot be written, or that falls behind, keeps its records in
// memory (up to a bound) until it can be written again, and says so once; a
// record past the bound is counted, and the count said.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::calllog {

class CallLogWriter {
public:
    // The most bytes of records kept waiting: some thousands of calls.
    static constexpr std::size_t kMemoryLimit = 4u << 20;
    // How long a record waits before the log is said to be falling behind.
    static constexpr std::chrono::seconds kSlow{5};

    // Writes to `path`, rotated at `limit` bytes; `say` gets the lines that
    // tell about the log ("! ..."), on any thread, never under a lock of
    // the writer's.  The thread starts with the first record.
    CallLogWriter(std::string path, std::uint64_t limit,
                  std::function<void(const std::string &)> say,
                  std::size_t memoryLimit = kMemoryLimit);
    // Waits for the records handed so far as Flush does, then ends the
    // thread.  An object that lasts as long as the process need not be
    // destroyed.
    ~CallLogWriter();
    CallLogWriter(const CallLogWriter &) = delete;
    CallLogWriter &operator=(const CallLogWriter &) = delete;

    // Hands `record` (one line with its line feed) to the writer; never
    // waits on the file.
    void Write(std::string record);

    // Waits while the records handed so far are written, as long as each
    // one is done within `stall` of its start and all within `most`; a log
    // that fails once more is not waited for.  True when every record is
    // written (also those that could not wait); otherwise false, with
    // `unwritten` saying how many calls go unrecorded ("the call log ...
    // could not be written in time: 2 calls are not recorded").
    bool Flush(std::string &unwritten, std::chrono::milliseconds stall = std::chrono::seconds(3),
               std::chrono::milliseconds most = std::chrono::seconds(10));

    // The records written so far (for tests and figures).
    std::uint64_t Written();

private:
    using Clock = std::chrono::steady_clock;
    void Run();
    void SayAll(std::vector<std::string> &lines);
    std::string Named() const;

    const std::string path_;
    const std::uint64_t limit_;
    const std::function<void(const std::string &)> say_;
    const std::size_t memoryLimit_;

    std::mutex lock_;
    std::condition_variable changed_;   // a record handed, written or failed; a stop
    std::deque<std::string> waiting_;   // guarded by lock_: the front is being written
    std::size_t waitingBytes_ = 0;      // guarded by lock_
    Clock::time_point frontSince_;      // guarded by lock_: when the front began to wait
    bool attempting_ = false;           // guarded by lock_: a record is being written
    Clock::time_point attemptStarted_;  // guarded by lock_
    bool again_ = false;                // guarded by lock_: try a failing log again now
    bool failing_ = false;              // guarded by lock_: the last attempt failed (said)
    bool slowSaid_ = false;             // guarded by lock_: falling behind, said
    bool fullSaid_ = false;             // guarded by lock_: the bound passed, said
    std::uint64_t lost_ = 0;            // guarded by lock_: records past the bound, unsaid
    std::uint64_t written_ = 0;         // guarded by lock_
    std::uint64_t failures_ = 0;        // guarded by lock_
    bool stop_ = false;                 // guarded by lock_
    bool started_ = false;              // guarded by lock_
    std::thread thread_;
};

}  // namespace tolvane::calllog
