// The speech file on POSIX: the plug-in's voice writes into the file named by
// TOLVANE_SPEECH_FILE.
//
// One program writes into a speech file at a time: the one using it holds an
// exclusive lock on it (flock) for the rest of its life, and another that is
// given the same file is refused before it changes it.  The voice is handed
// the file's own path, every symbolic link in it resolved, and opens it
// again without following a link (SpeechFileOutput.cpp): a link put in its
// place later is not followed.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "FileKindPosix.h"
#include "SpeechFile.h"

namespace tolvane::host {
namespace {

// Opens the existing regular file `path` for writing without changing it;
// -1 with a reason in `error` for anything else.
int OpenRegularFile(const std::string &path, int flags, std::string &error)
{
    struct stat link;
    if (lstat(path.c_str(), &link) != 0) {
        error = std::strerror(errno);
        return -1;
    }
    const bool isLink = S_ISLNK(link.st_mode);
    struct stat target;
    if (stat(path.c_str(), &target) != 0) {
        error = isLink
                    ? std::string("it is a symbolic link to nothing (") + std::strerror(errno) + ")"
                    : std::strerror(errno);
        return -1;
    }
    if (!S_ISREG(target.st_mode)) {
        error = std::string(isLink ? "it is a symbolic link to " : "it is ") +
                support::FileKind(target.st_mode) + ", not a regular file";
        return -1;
    }
    // Non-blocking, so that a FIFO put in its place meanwhile cannot hold
    // the open; checked once more on what was opened.
    const int fd = open(path.c_str(), flags | O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        close(fd);
        error = "it is not a regular file";
        return -1;
    }
    return fd;
}

bool Exists(const std::string &path)
{
    struct stat link;
    return lstat(path.c_str(), &link) == 0 || errno != ENOENT;
}

// Opens `path` for writing: the regular file that is there, unchanged, or a
// new one (`created`).  -1 with a reason in `error` for anything else.
int OpenSpeechFile(const std::string &path, bool &created, std::string &error)
{
    created = false;
    if (Exists(path)) {
        return OpenRegularFile(path, 0, error);
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    created = true;
    return fd;
}

const char *const kTaken =
    "another program is writing its speech into it (a tolvane-announce or tolvane-call given "
    "the same file); give each its own file";

// Takes the exclusive lock on the open speech file `fd`; false with a reason
// in `error` when another program holds it.
bool Lock(int fd, std::string &error)
{
    int locked = 0;
    do {
        locked = flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0) {
        return true;
    }
    error = errno == EWOULDBLOCK ? kTaken : std::strerror(errno);
    return false;
}

// The speech file this process writes into, locked; kept open (and so
// locked) until the process ends.
int g_held = -1;

}  // namespace

bool SpeechFileSupported()
{
    return true;
}

bool CheckSpeechFile(const std::string &path, std::string &error)
{
    bool created = false;
    const int fd = OpenSpeechFile(path, created, error);
    if (fd < 0) {
        return false;
    }
    // Refused at once when another program writes into it; let go again.
    const bool free = fd == g_held || Lock(fd, error);
    close(fd);
    if (created) {
        unlink(path.c_str());  // it could be made: leave nothing behind
    }
    return free;
}

bool UseSpeechFile(const std::string &path, std::string &error)
{
    bool created = false;
    const int fd = OpenSpeechFile(path, created, error);
    if (fd < 0) {
        return false;
    }
    if (!Lock(fd, error)) {
        close(fd);
        return false;  // left as it is: it is another program's
    }
    // The voice appends to a WAV file of its own layout: start it empty.
    const bool emptied = ftruncate(fd, 0) == 0;
    const int truncateError = errno;
    // The file's own path, for the voice, which follows no link.
    const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr),
                                                               &std::free);
    const int resolveError = errno;
    if (!emptied || resolved == nullptr) {
        close(fd);
        error = std::strerror(!emptied ? truncateError : resolveError);
        return false;
    }
    if (g_held >= 0) {
        close(g_held);  // the file this process used before
    }
    g_held = fd;
    if (setenv("TOLVANE_SPEECH_FILE", resolved.get(), 1) != 0) {
        error = std::string("cannot set TOLVANE_SPEECH_FILE: ") + std::strerror(errno);
        return false;
    }
    return true;
}

std::string SpeechFileWriteError(uint32_t result)
{
    // The voice gives the errno of a failed write; its engine's own codes
    // lie far above.
    if (result == 0 || result >= 4096) {
        return {};
    }
    if (result == EINVAL) {
        return "the file was changed meanwhile and is no longer the voice's WAV file";
    }
    if (result == ELOOP) {
        return "a symbolic link was put in its place, and the speech does not follow links";
    }
    return std::strerror(static_cast<int>(result));
}

}  // namespace tolvane::host
