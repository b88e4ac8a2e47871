/*
 * Writes events, notes, errors and a progress line through one shared state, whose mutex keeps
 * lines from different threads apart. Public methods that write take the lock, and the helpers
 * ending in Locked expect it to be held. A line first blanks the progress line, and output to
 * stdout ends with a flush that records the first failure.
 */
#include "Console.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "HostThread.h"
#include "NeverDestroyed.h"
#include "Terminal.h"

namespace tolvane::support {

struct Console::Impl {
    std::mutex lock;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    // Filled in while the state is made, so it holds the thread that constructs the console.
    std::set<uint64_t> hostThreads{CurrentThreadId()};
    std::map<uint64_t, int> workers;
    bool terminal = IsTerminal(stdout);
    bool errorsWithEvents = SameFile(stdout, stderr);
    std::size_t progressWidth = 0;  // characters of the progress line on screen
    std::string program;
    int outputError = 0;  // errno of the first failed write to stdout
};

Console::Console(const std::string &program, bool quiet)
    : impl_(&NeverDestroyed<Impl>()), quiet_(quiet)
{
    impl_->program = program;
}

void Console::HostThread()
{
    std::lock_guard<std::mutex> hold(impl_->lock);
    impl_->hostThreads.insert(CurrentThreadId());
}

std::string Console::ThreadLabelLocked()
{
    const uint64_t self = CurrentThreadId();
    // Checked before the workers, so a thread that calls HostThread() after it was numbered
    // becomes "host".
    if (impl_->hostThreads.count(self) != 0) {
        return "host";
    }
    auto found = impl_->workers.find(self);
    if (found == impl_->workers.end()) {
        // Entries are never removed, so the size gives the next free number: with two workers
        // known, the new one is "worker 3".
        const int next = static_cast<int>(impl_->workers.size()) + 1;
        found = impl_->workers.emplace(self, next).first;
    }
    return "worker " + std::to_string(found->second);
}

void Console::FlushOutputLocked()
{
    // ferror also catches an earlier write that failed before this flush. Only the first error is
    // kept, and EIO stands in when errno is 0, so that a failure is never reported as 0.
    if ((std::fflush(stdout) != 0 || std::ferror(stdout) != 0) && impl_->outputError == 0) {
        impl_->outputError = errno != 0 ? errno : EIO;
    }
}

int Console::OutputError()
{
    std::lock_guard<std::mutex> hold(impl_->lock);
    FlushOutputLocked();
    return impl_->outputError;
}

void Console::ClearProgressLocked()
{
    if (impl_->progressWidth > 0) {
        // Goes back to the first column, overwrites the old line with spaces and returns, leaving
        // the cursor where the next text starts.
        std::fprintf(stdout, "\r%*s\r", static_cast<int>(impl_->progressWidth), "");
        impl_->progressWidth = 0;
    }
}

void Console::Event(const std::string &text)
{
    if (quiet_) {
        return;
    }
    std::lock_guard<std::mutex> hold(impl_->lock);
    // Read under the lock, so the times rise in the order the lines are written.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - impl_->start).count();
    const std::string label = ThreadLabelLocked();
    ClearProgressLocked();
    // The plug-in's lines end in line feeds (some in two, some in none); show
    // the text and start every further line under the first.
    std::string body = text;
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) {
        body.pop_back();
    }
    std::size_t start = 0;
    bool first = true;
    // "a\nb\n" is trimmed to "a\nb" and gives two lines. An empty text still gives one, as the
    // body runs before the test.
    do {
        const std::size_t end = body.find('\n', start);
        const std::string line =
            body.substr(start, end == std::string::npos ? std::string::npos : end - start);
        char lead[48];
        if (first) {
            // Both leads are 20 characters wide, as long as the time is below 1000 s and the label
            // has at most 8 characters.
            std::snprintf(lead, sizeof lead, "%7.3fs  %-8s  ", seconds, label.c_str());
        } else {
            std::snprintf(lead, sizeof lead, "%7s   %-8s  ", "", "");
        }
        WriteText(stdout, lead + line + "\n");
        first = false;
        start = end == std::string::npos ? std::string::npos : end + 1;
    } while (start != std::string::npos);
    FlushOutputLocked();
}

void Console::Note(const std::string &text)
{
    if (quiet_) {
        return;
    }
    std::lock_guard<std::mutex> hold(impl_->lock);
    ClearProgressLocked();
    WriteText(stdout, text + "\n");
    FlushOutputLocked();
}

void Console::Error(const std::string &text)
{
    std::lock_guard<std::mutex> hold(impl_->lock);
    ClearProgressLocked();
    // stdout goes out first, so that earlier events come before the error when both streams share
    // a terminal.
    FlushOutputLocked();
    WriteText(stderr, impl_->program + ": " + text + "\n");
    std::fflush(stderr);
}

void Console::Problem(const std::string &event, const std::string &error)
{
    // Called without the lock: Event and Error each take it, and the mutex is not recursive.
    Event(event);
    if (quiet_ || !impl_->errorsWithEvents) {
        Error(error);
    }
}

void Console::Progress(double secondsLeft, int utterances)
{
    if (quiet_ || !impl_->terminal) {
        return;
    }
    std::lock_guard<std::mutex> hold(impl_->lock);
    char line[96];
    const int length =
        std::snprintf(line, sizeof line, "  ringing: %.1f s left, %d utterance%s so far",
                      secondsLeft < 0 ? 0.0 : secondsLeft, utterances, utterances == 1 ? "" : "s");
    const std::size_t width = length > 0 ? static_cast<std::size_t>(length) : 0;
    std::fprintf(stdout, "\r%s", line);
    // From "10.0 s" to "9.9 s" the line loses a character, and one space covers what is left of
    // the old one.
    if (impl_->progressWidth > width) {
        std::fprintf(stdout, "%*s", static_cast<int>(impl_->progressWidth - width), "");
    }
    // Keeps the widest line so far, so that clearing blanks everything written since the last
    // clear.
    impl_->progressWidth = width > impl_->progressWidth ? width : impl_->progressWidth;
    FlushOutputLocked();
}

bool Console::ShowsProgress() const
{
    return !quiet_ && impl_->terminal;
}

void Console::EndProgress()
{
    std::lock_guard<std::mutex> hold(impl_->lock);
    ClearProgressLocked();
    FlushOutputLocked();
}

}  // namespace tolvane::support
