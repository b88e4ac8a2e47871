/*
 * Takes the appending of records off the callers' threads: Write puts each record into a bounded
 * queue, and one background thread, in Run, passes the front to AppendToCallLog and removes it
 * only once it is written. A single mutex guards the queue and the flags, and it is released
 * during the append and while messages are said. One condition variable tells of new records,
 * finished attempts and the stop, so every waiter tests its own condition again. Flush watches the
 * queue drain within time limits, and the destructor calls it before stopping the thread, since
 * Run leaves whatever still waits once it is told to stop.
 */
#include "CallLogWriter.h"

#include <algorithm>
#include <utility>

#include "CallLogFile.h"
#include "SystemText.h"

namespace tolvane::calllog {
namespace {

// The first retry of a log that failed, doubled up to the last.
constexpr std::chrono::seconds kFirstRetry{1};
constexpr std::chrono::seconds kLastRetry{30};

std::string Calls(std::uint64_t count)
{
    return std::to_string(count) + (count == 1 ? " call" : " calls");
}

}  // namespace

CallLogWriter::CallLogWriter(std::string path, std::uint64_t limit,
                             std::function<void(const std::string &)> say, std::size_t memoryLimit)
    : path_(std::move(path)), limit_(limit), say_(std::move(say)), memoryLimit_(memoryLimit)
{
}

CallLogWriter::~CallLogWriter()
{
    std::string unwritten;
    if (!Flush(unwritten)) {
        say_("! " + unwritten);
    }
    {
        // Set under the lock, so Run cannot miss the notice between testing stop_ and going to
        // sleep. Run looks at it only between attempts, so the join lasts until an append under
        // way returns.
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    changed_.notify_all();
    // Without a first Write there is no thread to join.
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::string CallLogWriter::Named() const
{
    return "the call log " + support::PrintableSystemText(path_);
}

// Call it without lock_ held: say_ is the caller's code and may take its time or call back into
// the writer. The lines are cleared because Run uses the same vector again.
void CallLogWriter::SayAll(std::vector<std::string> &lines)
{
    for (const std::string &line : lines) {
        say_(line);
    }
    lines.clear();
}

void CallLogWriter::Write(std::string record)
{
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!started_) {
            started_ = true;
            thread_ = std::thread([this] { Run(); });
        }
        const Clock::time_point now = Clock::now();
        // With a limit of 100 bytes and 80 waiting, a record of 20 is kept and one of 30 is
        // counted as lost. An empty queue takes a record of any size, so one larger than the limit
        // still gets its attempt.
        if (!waiting_.empty() && waitingBytes_ + record.size() > memoryLimit_) {
            ++lost_;
            if (!fullSaid_) {
                fullSaid_ = true;
                lines.push_back("! " + Named() + " is still not written and " +
                                Calls(waiting_.size()) +
                                " wait for it, the most kept in memory: the calls from now on go "
                                "unrecorded until it is written");
            }
        } else {
            if (waiting_.empty()) {
                frontSince_ = now;
            }
            waitingBytes_ += record.size();
            waiting_.push_back(std::move(record));
            again_ = true;  // a log that failed is tried again with the new record
            changed_.notify_all();
        }
        // frontSince_ is renewed after each written record, so this measures how long the queue
        // has not moved, not the age of its oldest record. A failing log is left out because Run
        // has its own message for it.
        if (!slowSaid_ && !failing_ && waiting_.size() > 1 && now - frontSince_ >= kSlow) {
            slowSaid_ = true;
            lines.push_back(
                "! " + Named() + " is slow to write (a call has waited " +
                std::to_string(
                    std::chrono::duration_cast<std::chrono::seconds>(now - frontSince_).count()) +
                " s to be recorded): the calls wait in memory until it is written; they are "
                "announced all the same");
        }
    }
    SayAll(lines);
}

void CallLogWriter::Run()
{
    std::vector<std::string> lines;
    std::unique_lock<std::mutex> hold(lock_);
    std::chrono::seconds retry = kFirstRetry;
    Clock::time_point retryAt;
    bool failSaid = false;  // this time of trouble's failure is said
    for (;;) {
        // Sleeps while the queue is empty, or while a failed log's pause still runs and nobody has
        // set again_.
        while (!stop_ && (waiting_.empty() || (failing_ && !again_ && Clock::now() < retryAt))) {
            if (waiting_.empty()) {
                changed_.wait(hold);
            } else {
                changed_.wait_until(hold, retryAt);
            }
        }
        if (stop_) {
            return;
        }
        // Cleared before the lock is released: a record handed in during the attempt sets it
        // again, and a failure is then retried without the pause.
        again_ = false;
        attempting_ = true;
        attemptStarted_ = Clock::now();
        // A copy is written while the original stays at the front. A failure thus loses nothing,
        // Flush still sees the record as waiting, and as only this thread removes records, the pop
        // below takes the same one.
        const std::string record = waiting_.front();
        hold.unlock();
        std::string error;
        const bool written = AppendToCallLog(path_, record, limit_, error);
        hold.lock();
        attempting_ = false;
        if (written) {
            waitingBytes_ -= record.size();
            waiting_.pop_front();
            frontSince_ = Clock::now();
            ++written_;
            failing_ = false;
            retry = kFirstRetry;
            // Recovery is told only when the backlog is gone and some trouble was told before.
            // Clearing the flags lets the next trouble be told anew.
            if (waiting_.empty() && (failSaid || slowSaid_ || fullSaid_)) {
                std::string line = "! " + Named() + " is written again";
                if (lost_ > 0) {
                    line += "; " + Calls(lost_) +
                            " went unrecorded meanwhile (more waited than memory keeps)";
                }
                lines.push_back(line);
                failSaid = slowSaid_ = fullSaid_ = false;
                lost_ = 0;
            }
        } else {
            ++failures_;
            failing_ = true;
            retryAt = Clock::now() + retry;
            // The pauses after failures in a row are 1, 2, 4, 8, 16 and then 30 seconds; a success
            // starts again at 1.
            retry = std::min(retry * 2, kLastRetry);
            if (!failSaid) {
                failSaid = true;
                lines.push_back("! cannot keep " + Named() + " (" + error +
                                "): the calls wait in memory until it can be written; they are "
                                "announced all the same");
            }
        }
        changed_.notify_all();
        if (!lines.empty()) {
            hold.unlock();
            SayAll(lines);
            hold.lock();
        }
    }
}

bool CallLogWriter::Flush(std::string &unwritten, std::chrono::milliseconds stall,
                          std::chrono::milliseconds most)
{
    unwritten.clear();
    std::unique_lock<std::mutex> hold(lock_);
    if (!started_) {
        return true;
    }
    const Clock::time_point begun = Clock::now();
    // Compared below to notice a failure that came after this call began.
    const std::uint64_t failuresBefore = failures_;
    again_ = true;
    changed_.notify_all();
    while (!waiting_.empty()) {
        if (failures_ != failuresBefore && !attempting_) {
            break;  // tried once more, and it failed again
        }
        // Each attempt has its own stall, counted from its start, even if that was before this
        // call. With the default 3 s and 10 s, an attempt begun 8 s into the flush is given up at
        // 10 s, not 11.
        const Clock::time_point from = attempting_ ? attemptStarted_ : begun;
        const Clock::time_point until = std::min(from + stall, begun + most);
        if (Clock::now() >= until) {
            break;
        }
        changed_.wait_until(hold, until);
    }
    // Two records waiting and three lost make 5 calls. The lost ones are told here, so their count
    // is cleared and not told twice; the waiting ones stay queued, and Run goes on trying them.
    const std::uint64_t left = waiting_.size() + lost_;
    if (left == 0) {
        return true;
    }
    unwritten = Named() + " could not be written in time: " + Calls(left) +
                (left == 1 ? " is" : " are") + " not recorded";
    lost_ = 0;
    return false;
}

std::uint64_t CallLogWriter::Written()
{
    std::lock_guard<std::mutex> hold(lock_);
    return written_;
}

}  // namespace tolvane::calllog
