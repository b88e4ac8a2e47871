// The call log's files on POSIX: O_APPEND, flock and fsync; opened without
// following a link and without blocking, and only a regular file kept.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "CallLogFile.h"
#include "FileKindPosix.h"
#include "SystemError.h"
#include "SystemText.h"

namespace tolvane::calllog {
namespace {

std::string Reason(int code)
{
    return support::SystemErrorText(static_cast<unsigned long>(code));
}

// The folders above `path`, made private to the user where missing.
bool MakeParents(const std::string &path, std::string &error)
{
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot make " + support::PrintableSystemText(folder) + ": " + Reason(errno);
            return false;
        }
    }
    return true;
}

void SyncFolderOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

bool WriteAll(int fd, const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            if (wrote == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// Opens the log at `path` with `flags` without following a link at its
// place and without waiting on what is there (a FIFO with no reader, a
// device): only a regular file is kept.  -1 with the reason in `error`.
int OpenLog(const std::string &path, int flags, std::string &error)
{
    const int fd = open(path.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int code = errno;
        struct stat named {};
        if (code == ELOOP && lstat(path.c_str(), &named) == 0 && S_ISLNK(named.st_mode)) {
            error = "it is a symbolic link, which is not followed";
        } else if (code == ENXIO && lstat(path.c_str(), &named) == 0) {
            error =
                std::string("it is ") + support::FileKind(named.st_mode) + ", not a regular file";
        } else {
            error = "cannot open it: " + Reason(code);
        }
        return -1;
    }
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        error = std::string("it is ") + support::FileKind(opened.st_mode) + ", not a regular file";
        close(fd);
        return -1;
    }
    return fd;
}

bool Lock(int fd, int how, std::string &error)
{
    while (flock(fd, how) != 0) {
        if (errno != EINTR) {
            error = "cannot lock it: " + Reason(errno);
            return false;
        }
    }
    return true;
}

// Whether the file open as `fd` is still the one at `path` (not renamed
// away by a rotation); `opened` is what it is.
bool StillNamed(int fd, const std::string &path, struct stat &opened)
{
    struct stat named {};
    return fstat(fd, &opened) == 0 && stat(path.c_str(), &named) == 0 &&
           named.st_ino == opened.st_ino && named.st_dev == opened.st_dev;
}

}  // namespace

std::string DefaultCallLogPath()
{
    const char *state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') {
        return std::string(state) + "/tolvane/calls.jsonl";
    }
    const char *home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.local/state/tolvane/calls.jsonl";
    }
    return {};
}

const char *DefaultCallLogHelp()
{
    return "$XDG_STATE_HOME/tolvane/calls.jsonl, else\n"
           "                       ~/.local/state/tolvane/calls.jsonl";
}

bool AppendToCallLog(const std::string &path, const std::string &record, std::uint64_t limit,
                     std::string &error)
{
    if (!MakeParents(path, error)) {
        return false;
    }
    // Another writer may rotate the file between its opening and its lock:
    // the file locked must still be the one at `path`.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = OpenLog(path, O_WRONLY | O_APPEND | O_CREAT, error);
        if (fd < 0) {
            return false;
        }
        if (!Lock(fd, LOCK_EX, error)) {
            close(fd);
            return false;
        }
        struct stat opened {};
        if (!StillNamed(fd, path, opened)) {
            close(fd);  // rotated meanwhile: the new file
            continue;
        }
        const std::uint64_t size = static_cast<std::uint64_t>(opened.st_size);
        if (size > 0 && size + record.size() > limit) {
            const std::string older = RotatedCallLogPath(path);
            const bool rotated = rename(path.c_str(), older.c_str()) == 0;
            const int renameError = errno;
            close(fd);
            if (!rotated) {
                error = "cannot rotate it to " + support::PrintableSystemText(older) + ": " +
                        Reason(renameError);
                return false;
            }
            SyncFolderOf(path);
            continue;  // a new file, made by the next opening
        }
        if (size == 0) {
            SyncFolderOf(path);  // a new file's name lasts as its record does
        }
        if (!WriteAll(fd, record) || fsync(fd) != 0) {
            const int writeError = errno;
            // Half a record is taken back: the file ends in whole lines.
            if (ftruncate(fd, static_cast<off_t>(size)) == 0) {
                fsync(fd);
            }
            close(fd);
            error = "cannot write it: " + Reason(writeError);
            return false;
        }
        close(fd);  // releases the lock
        return true;
    }
    error = "it was rotated again and again while a record waited";
    return false;
}

CallLogReadLock::CallLogReadLock(const std::string &path)
{
    // A writer holds the lock for one record; one that holds it for long (a
    // hung disk) is not waited for without end.  Every opening and every
    // pause counts.
    for (int tries = 0; tries < kReadLockTries; ++tries) {
        std::string error;
        const int fd = OpenLog(path, O_RDONLY, error);
        if (fd < 0) {
            struct stat named {};
            if (lstat(path.c_str(), &named) == 0 && S_ISREG(named.st_mode)) {
                continue;  // made since it was opened
            }
            missing_ = errno == ENOENT;
            return;  // nothing to lock: the reading tells what is wrong
        }
        bool locked = false;
        while (!(locked = flock(fd, LOCK_SH | LOCK_NB) == 0) && errno == EWOULDBLOCK &&
               ++tries < kReadLockTries) {
            usleep(kReadLockPauseMs * 1000);
        }
        struct stat opened {};
        if (locked && StillNamed(fd, path, opened)) {
            handle_ = fd;
            return;
        }
        close(fd);  // rotated before it was locked (the new file), or not to be had
    }
}

CallLogReadLock::~CallLogReadLock()
{
    if (handle_ >= 0) {
        close(static_cast<int>(handle_));
    }
}

}  // namespace tolvane::calllog
