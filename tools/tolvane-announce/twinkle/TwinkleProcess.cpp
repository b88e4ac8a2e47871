/*
 * Names a process by its id and start time from /proc, and keeps track of which calls came from
 * which process. The hook's side walks up its ancestors and writes "PID START"; the source's side
 * reads that text back with ParseIdentity and passes it to Add. From then on Check finds the
 * processes that have exited, by pidfd or by /proc, and hands back their calls. The calls are
 * indexed by process, by id and by age, so a change to one index has to be carried to the others.
 */
#include "TwinkleProcess.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tolvane::announce::twinkle {
namespace {

constexpr int kLookEveryMs = 1000;

// How far up from the hook its Twinkle is looked for.
constexpr int kAncestorsLookedAt = 8;

struct Stat {
    std::string name;
    char state = '?';
    pid_t parent = 0;
    unsigned long long start = 0;
};

// /proc/PID/stat: "PID (COMM) STATE PPID ... STARTTIME ...", false when
// there is no such process.
bool ReadStat(pid_t pid, Stat &stat)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!file || !std::getline(file, line)) {
        return false;
    }
    // COMM may hold anything, ')' and blanks too.
    const std::size_t open = line.find('(');
    // The first '(' and the last ')' enclose COMM whatever it holds: "42 (a) b) S 1" gives the
    // name "a) b", and the fields after it still count from the state.
    const std::size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return false;
    }
    stat.name = line.substr(open + 1, close - open - 1);
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    // Field 3 is the state, 4 the parent, 22 the start time.
    for (int number = 3; number <= 22 && fields >> field; ++number) {
        if (number == 3) {
            stat.state = field[0];
        } else if (number == 4) {
            stat.parent = static_cast<pid_t>(std::atol(field.c_str()));
        } else if (number == 22) {
            char *end = nullptr;
            // strtoull reports overflow only through errno, which it leaves alone on success, so
            // an old value must be cleared first.
            errno = 0;
            stat.start = std::strtoull(field.c_str(), &end, 10);
            return errno == 0 && end != field.c_str() && *end == '\0';
        }
    }
    // The line ended before field 22: without a start time the process cannot be told from a later
    // one with the same id.
    return false;
}

int OpenPidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    // -1 on failure, also from a kernel that lacks the call; the process is then watched through
    // /proc.
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

}  // namespace

bool ReadProcess(pid_t pid, ProcessIdentity &identity, std::string &name, pid_t &parent)
{
    Stat stat;
    if (pid <= 0 || !ReadStat(pid, stat)) {
        return false;
    }
    identity.pid = pid;
    identity.start = stat.start;
    name = stat.name;
    parent = stat.parent;
    return true;
}

std::string HookTwinkle()
{
    pid_t pid = getppid();
    // Stops short of process 1, and after eight steps at the latest.
    for (int up = 0; up < kAncestorsLookedAt && pid > 1; ++up) {
        ProcessIdentity identity;
        std::string name;
        pid_t parent = 0;
        if (!ReadProcess(pid, identity, name, parent)) {
            return {};
        }
        // A prefix match, case-sensitive: "twinkle-bin" counts, "Twinkle" does not.
        if (name.compare(0, 7, "twinkle") == 0) {
            return std::to_string(identity.pid) + " " + std::to_string(identity.start);
        }
        pid = parent;
    }
    return {};
}

bool ParseIdentity(const std::string &text, ProcessIdentity &identity)
{
    unsigned long pid = 0;
    unsigned long long start = 0;
    int used = 0;
    // %n is not counted in sscanf's result, so two numbers give 2; `used` must then reach the end
    // of the text, as 7 does for "123 456", which refuses anything trailing. The search for other
    // characters is needed too: %lu would take "-5" and wrap it to a huge number, and the blank in
    // the format would match a tab.
    if (text.size() > 48 || std::sscanf(text.c_str(), "%lu %llu%n", &pid, &start, &used) != 2 ||
        static_cast<std::size_t>(used) != text.size() || pid <= 1 || pid > 0x3FFFFFFF ||
        text.find_first_not_of("0123456789 ") != std::string::npos) {
        return false;
    }
    identity.pid = static_cast<pid_t>(pid);
    identity.start = start;
    return true;
}

bool Running(const ProcessIdentity &identity)
{
    Stat stat;
    // A different start time means the id now belongs to another process. A zombie still has its
    // /proc entry, so its state must be looked at as well.
    return ReadStat(identity.pid, stat) && stat.start == identity.start && stat.state != 'Z' &&
           stat.state != 'X';
}

TwinkleProcesses::~TwinkleProcesses()
{
    for (auto &process : processes_) {
        if (process.second.pidfd >= 0) {
            close(process.second.pidfd);
        }
    }
}

bool TwinkleProcesses::Add(const std::string &id, const ProcessIdentity &process)
{
    // An id reported again moves to the process named now and becomes the newest. This comes
    // before the lookup below because Forget may erase the very entry the lookup would find.
    Forget(id);
    auto found = processes_.find(process);
    if (found == processes_.end()) {
        // The pidfd first, then the look: a process that the pidfd names
        // and whose start time matches is the one the hook named.
        const int pidfd = OpenPidfd(process.pid);
        if (!Running(process)) {
            if (pidfd >= 0) {
                close(pidfd);
            }
            return false;
        }
        found = processes_.emplace(process, Watched()).first;
        found->second.pidfd = pidfd;
    }
    if (order_.size() >= kWatchedCalls) {
        Forget(order_.front());
    }
    found->second.calls.push_back(id);
    byCall_[id] = process;
    order_.push_back(id);
    return true;
}

void TwinkleProcesses::Forget(const std::string &id)
{
    const auto call = byCall_.find(id);
    if (call == byCall_.end()) {
        return;
    }
    // Looked up before the byCall_ entry is erased, since the key is read from that entry.
    const auto process = processes_.find(call->second);
    byCall_.erase(call);
    order_.remove(id);
    if (process != processes_.end()) {
        process->second.calls.remove(id);
        if (process->second.calls.empty()) {
            Drop(process);
        }
    }
}

void TwinkleProcesses::Drop(std::map<ProcessIdentity, Watched>::iterator process)
{
    if (process->second.pidfd >= 0) {
        close(process->second.pidfd);
    }
    processes_.erase(process);
}

std::vector<int> TwinkleProcesses::Descriptors() const
{
    std::vector<int> descriptors;
    for (const auto &process : processes_) {
        if (process.second.pidfd >= 0) {
            descriptors.push_back(process.second.pidfd);
        }
    }
    return descriptors;
}

int TwinkleProcesses::CheckWithinMs() const
{
    // One process without a pidfd is enough to limit the wait; with no processes at all there is
    // no limit.
    for (const auto &process : processes_) {
        if (process.second.pidfd < 0) {
            return kLookEveryMs;
        }
    }
    return -1;
}

std::vector<TwinkleProcesses::Ended> TwinkleProcesses::Check()
{
    std::vector<Ended> ended;
    for (auto process = processes_.begin(); process != processes_.end();) {
        // Taken before Drop erases the current entry; erasing from a map leaves the other
        // iterators valid.
        const auto next = std::next(process);
        bool gone = false;
        if (process->second.pidfd >= 0) {
            // A zero timeout makes this a look, not a wait.
            pollfd polled{process->second.pidfd, POLLIN, 0};
            gone = poll(&polled, 1, 0) > 0 && (polled.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        } else {
            gone = !Running(process->first);
        }
        if (gone) {
            Ended one;
            one.process = process->first;
            one.calls.assign(process->second.calls.begin(), process->second.calls.end());
            // Not through Forget, which would drop the process with its last call while this loop
            // still uses it.
            for (const std::string &id : one.calls) {
                byCall_.erase(id);
                order_.remove(id);
            }
            ended.push_back(std::move(one));
            Drop(process);
        }
        process = next;
    }
    return ended;
}

}  // namespace tolvane::announce::twinkle
