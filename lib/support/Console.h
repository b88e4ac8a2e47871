// Where a host's lines go: timestamped events on stdout (unless quiet),
// errors on stderr, and a progress line while ringing when stdout is a
// terminal.  Safe to use from any thread.
#pragma once

#include <string>

namespace tolvane::support {

class Console {
public:
    // `program` starts every error line ("<program>: <text>").  The thread
    // that makes the console is the host thread of its events.
    Console(const std::string &program, bool quiet);
    // Writes through `other`, with its clock, thread names and lock, so the
    // lines of both keep one order; only whether it is quiet is its own.
    Console(const Console &other, bool quiet) : impl_(other.impl_), quiet_(quiet) {}
    // A line for the calling thread ("host", or "worker N" for the N-th
    // other thread seen), with the seconds since the console was made.  Every
    // further line of a text with line feeds goes under the first.
    void Event(const std::string &text);
    // The calling thread's lines are the host's too ("host"), as those of the
    // thread that made the console.
    void HostThread();
    // A line without time and thread, unless quiet.
    void Note(const std::string &text);
    // "<program>: <text>" on stderr, always.
    void Error(const std::string &text);
    // An event that says why the work cannot go on as it should (an outage,
    // a refusal): Event(event), and Error(error) as well unless that line
    // went to stderr already (not quiet, stderr the same file as stdout).
    void Problem(const std::string &event, const std::string &error);
    // Kept at the bottom of a terminal until the next line or EndProgress;
    // never written into a pipe or file.
    void Progress(double secondsLeft, int utterances);
    void EndProgress();
    // Whether Progress shows anything.
    bool ShowsProgress() const;
    bool Quiet() const { return quiet_; }
    // The errno of the first write to stdout that failed (a closed pipe, a
    // full disk), once what is pending is flushed; 0 when all went out.
    // Output that cannot be written is dropped and the work goes on.
    int OutputError();

private:
    void ClearProgressLocked();
    void FlushOutputLocked();
    std::string ThreadLabelLocked();

    struct Impl;
    Impl *impl_;  // NeverDestroyed: plug-in threads may still log at exit
    bool quiet_;
};

}  // namespace tolvane::support
