/*
 * Lets one announcer at a time use a socket path, through an flock on a file beside it named
 * PATH.lock. Take opens and checks the file and locks it without waiting; the object then holds
 * the descriptor, and with it the lock, until it is destroyed.
 */
#include "SocketLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "SystemText.h"

namespace tolvane::announce::twinkle {

SocketLock::~SocketLock()
{
    // The file itself stays: were it removed, a newcomer could lock a new file of that name while
    // another process still held the old one.
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool SocketLock::Take(const std::string &socketPath, std::string &error)
{
    const std::string path = socketPath + ".lock";
    const std::string shown = support::PrintableSystemText(path);
    // Never through a link, never blocking on a FIFO put there; the file
    // must be the user's own, or another user could hold it.
    const int fd =
        open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) {
        error = "cannot open the lock " + shown + ": " + std::strerror(errno);
        return false;
    }
    struct stat info;
    // Checks the opened descriptor rather than the path, so the file examined is the very one
    // locked below.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
        error = "the lock " + shown + " is not a file of user " + std::to_string(geteuid());
        close(fd);
        return false;
    }
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK, which is how a second announcer is
    // recognised.
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        error = errno == EWOULDBLOCK
                    ? "another announcer listens on " + support::PrintableSystemText(socketPath)
                    : "cannot lock " + shown + ": " + std::strerror(errno);
        close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

}  // namespace tolvane::announce::twinkle
