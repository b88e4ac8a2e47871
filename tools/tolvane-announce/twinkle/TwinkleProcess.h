// The Twinkle process a call came from.  The hook names the Twinkle that
// runs it (its parent, or the nearest ancestor named twinkle*, for a hook
// run through a wrapper script) by its process id and start time, so that
// a process id the system has handed on names no other process; the source
// watches that process and ends its calls when it exits.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <list>
#include <map>
#include <string>
#include <vector>

namespace tolvane::announce::twinkle {

// The hook's own entry in its message: "PID START" of its Twinkle.
constexpr const char *kHookTwinkle = "HOOK_TWINKLE";

struct ProcessIdentity {
    pid_t pid = 0;
    unsigned long long start = 0;  // clock ticks after boot (/proc/PID/stat)
    bool operator<(const ProcessIdentity &other) const
    {
        return pid != other.pid ? pid < other.pid : start < other.start;
    }
};

// The process `pid` as /proc tells it: its identity, its name (comm) and
// its parent.  False when there is no such process.
bool ReadProcess(pid_t pid, ProcessIdentity &identity, std::string &name, pid_t &parent);
// "PID START" of the Twinkle that runs the hook: the nearest of its
// ancestors (at most a few up) whose name starts with "twinkle"; empty
// when there is none (a hook run by hand).
std::string HookTwinkle();
// Reads "PID START"; false when `text` is not one.
bool ParseIdentity(const std::string &text, ProcessIdentity &identity);
// Whether the process still runs (a zombie has ended).
bool Running(const ProcessIdentity &identity);

// The Twinkle processes the calls that ring came from, each watched by a
// pidfd (POLLIN once it exits), or, where the system gives none, by a look
// at /proc every second.  At most kWatchedCalls calls, the oldest
// forgotten first.  Not thread-safe: the source's own thread uses it.
class TwinkleProcesses {
public:
    static constexpr std::size_t kWatchedCalls = 100;
    struct Ended {
        ProcessIdentity process;
        std::vector<std::string> calls;
    };

    TwinkleProcesses() = default;
    ~TwinkleProcesses();
    TwinkleProcesses(const TwinkleProcesses &) = delete;
    TwinkleProcesses &operator=(const TwinkleProcesses &) = delete;

    // Watches `process` for call `id`; false when it has ended already.
    bool Add(const std::string &id, const ProcessIdentity &process);
    // The call has ended by itself.
    void Forget(const std::string &id);

    // The pidfds to poll for POLLIN.
    std::vector<int> Descriptors() const;
    // How long a wait may last before Check must look again: -1 for no
    // limit (every process has a pidfd).
    int CheckWithinMs() const;
    // The processes that have ended, with their calls, now forgotten.
    std::vector<Ended> Check();

private:
    struct Watched {
        int pidfd = -1;  // -1: looked at in /proc
        std::list<std::string> calls;
    };
    void Drop(std::map<ProcessIdentity, Watched>::iterator process);

    std::map<ProcessIdentity, Watched> processes_;
    std::map<std::string, ProcessIdentity> byCall_;
    std::list<std::string> order_;  // the calls, oldest first
};

}  // namespace tolvane::announce::twinkle
