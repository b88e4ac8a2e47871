/*
 * Records when a named file is first modified after Forget, and wakes a waiter at that moment.
 * Open puts an inotify watch on the file's folder and starts the reader thread; Read goes through
 * a batch of events, passes over other files and stores the time in an atomic.
 */
#include "SpeechFileWatch.h"

#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

namespace tolvane::bench {

SpeechFileWatch::~SpeechFileWatch()
{
    Close();
}

bool SpeechFileWatch::Open(const std::string &path, std::string &error)
{
    // "/tmp/a.wav" is split into "/tmp" and "a.wav"; a bare "a.wav" is looked for in ".".
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    inotify_ = inotify_init1(IN_CLOEXEC);
    // The folder is watched: the file may be made, or made again, meanwhile.
    if (inotify_ < 0 || inotify_add_watch(inotify_, folder.c_str(), IN_MODIFY) < 0) {
        error = std::string("cannot watch ") + folder + " (" + std::strerror(errno) + ")";
        return false;
    }
    reader_.Start(inotify_, [this] { Read(); });
    return true;
}

void SpeechFileWatch::Close()
{
    reader_.Stop();
    if (inotify_ >= 0) {
        close(inotify_);
        inotify_ = -1;
    }
}

void SpeechFileWatch::Read()
{
    alignas(inotify_event) char events[4096];
    {
        const ssize_t size = read(inotify_, events, sizeof events);
        // Taken once, right after the read, so that walking the events adds nothing to it.
        const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        for (ssize_t at = 0; at < size;) {
            const auto *event = reinterpret_cast<const inotify_event *>(events + at);
            if (event->len > 0 && name_ == event->name) {
                int64_t none = 0;
                // Succeeds only while the value is 0, so later writes neither move the time nor
                // notify again.
                if (written_.compare_exchange_strong(none, now)) {
                    waiter_.Notify();
                }
            }
            // Records vary in length: the name's padded size follows the fixed part.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

}  // namespace tolvane::bench
