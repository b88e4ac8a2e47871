// A process as /proc tells it, and the Twinkle a hook runs under.  The hook
// names the Twinkle that runs it (its parent, or the nearest ancestor named
// twinkle*, for a hook run through a wrapper script) by its process id and
// start time, so that a process id the system has handed on names no other
// process; the source (TwinkleProcess.h) watches that process and ends its
// calls when it exits.  Plain system calls only: the hook links nothing else.
#pragma once

#include <sys/types.h>

#include <string>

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

}  // namespace tolvane::announce::twinkle
