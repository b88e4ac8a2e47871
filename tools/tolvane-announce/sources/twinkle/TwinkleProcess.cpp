/*
 * Ties each call to the process that reported it, so that the calls can be ended when that process
 * exits. A process's entry holds its pidfd and its calls, a map leads from a call back to its
 * process, and a list keeps the calls by age. Add, Forget and Check change the three together, and
 * an entry goes with its last call. The caller waits on Descriptors for no longer than
 * CheckWithinMs, then asks Check.
 */
#include "TwinkleProcess.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tolvane::announce::twinkle {
namespace {

constexpr int kLookEveryMs = 1000;

int OpenPidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    // A kernel without the call answers -1 as well, and the process is then looked up with Running
    // instead.
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

}  // namespace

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
    // An id reported again moves to the newest place and to the process named now. This may drop a
    // process's entry, so the search comes after it.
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
            // Nothing has been stored for the process yet, so closing the pidfd is all there is to
            // undo.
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
    // One process without a pidfd is enough to limit the wait for all.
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
        // Taken before Drop erases the current entry; a map's other iterators stay valid.
        const auto next = std::next(process);
        bool gone = false;
        if (process->second.pidfd >= 0) {
            // With a timeout of 0 this only asks and never waits.
            pollfd polled{process->second.pidfd, POLLIN, 0};
            gone = poll(&polled, 1, 0) > 0 && (polled.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        } else {
            gone = !Running(process->first);
        }
        if (gone) {
            Ended one;
            one.process = process->first;
            one.calls.assign(process->second.calls.begin(), process->second.calls.end());
            // Not through Forget, which would drop the entry with its last call while this loop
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
