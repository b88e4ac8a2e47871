// The wake-up on POSIX: a pipe whose read end is readable while woken.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "Wakeup.h"

namespace tolvane::support {

Wakeup::Wakeup()
{
    int ends[2];
    // Non-blocking at both ends, so that Wake returns at once when the pipe is full and Clear's
    // last read fails instead of waiting for a byte.
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        read_ = ends[0];
        write_ = ends[1];
    }
}

Wakeup::~Wakeup()
{
    if (Usable()) {
        close(static_cast<int>(read_));
        close(static_cast<int>(write_));
    }
}

bool Wakeup::Usable() const
{
    return read_ >= 0;
}

void Wakeup::Wake()
{
    // A full pipe is woken already.
    const int saved = errno;
    const char byte = 1;
    while (write(static_cast<int>(write_), &byte, 1) < 0 && errno == EINTR) {
    }
    // A signal handler may call this between another call's failure and the reading of its errno.
    errno = saved;
}

void Wakeup::Clear()
{
    char bytes[64];
    for (;;) {
        const ssize_t got = read(static_cast<int>(read_), bytes, sizeof bytes);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // A short or failed read ends the loop: 130 wakes go as 64, 64 and 2 bytes.
        if (got < static_cast<ssize_t>(sizeof bytes)) {
            return;
        }
    }
}

bool Wakeup::Wait(int timeoutMs)
{
    pollfd polled{};
    polled.fd = static_cast<int>(read_);
    polled.events = POLLIN;
    return poll(&polled, 1, timeoutMs) > 0;
}

}  // namespace tolvane::support
