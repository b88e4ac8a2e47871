// The speech file on POSIX: the plug-in's voice writes into the file named by
// TOLVANE_SPEECH_FILE.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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
                FileKind(target.st_mode) + ", not a regular file";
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
    close(fd);
    if (created) {
        unlink(path.c_str());  // it could be made: leave nothing behind
    }
    return true;
}

bool UseSpeechFile(const std::string &path, std::string &error)
{
    bool created = false;
    const int fd = OpenSpeechFile(path, created, error);
    if (fd < 0) {
        return false;
    }
    // The voice appends to a WAV file of its own layout: start it empty.
    const bool emptied = ftruncate(fd, 0) == 0;
    const int truncateError = errno;
    close(fd);
    if (!emptied) {
        error = std::strerror(truncateError);
        return false;
    }
    if (setenv("TOLVANE_SPEECH_FILE", path.c_str(), 1) != 0) {
        error = std::string("cannot set TOLVANE_SPEECH_FILE: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace tolvane::host
