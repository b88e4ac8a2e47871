// Which announcer owns a Twinkle socket: the one that holds the lock on
// the file beside it (the socket's path and ".lock"), taken at start and
// held for the life of the process, so the question is settled by the
// system at once, whatever the other announcer is doing (stopped, busy, its
// queue full), and no live announcer's socket is taken over or removed.
#pragma once

#include <string>

namespace tolvane::announce::twinkle {

class SocketLock {
public:
    SocketLock() = default;
    ~SocketLock();
    SocketLock(const SocketLock &) = delete;
    SocketLock &operator=(const SocketLock &) = delete;

    // Takes the lock for `socketPath`.  False with the reason in `error`:
    // "another announcer listens on PATH" when another process holds it.
    bool Take(const std::string &socketPath, std::string &error);

private:
    int fd_ = -1;
};

}  // namespace tolvane::announce::twinkle
