// The Twinkle processes calls came from, as their hooks named them
// (HookProcess.h): the source watches each and ends its calls when it exits.
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "HookProcess.h"

namespace tolvane::announce::twinkle {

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
