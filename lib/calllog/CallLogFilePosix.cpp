// The call log's files on POSIX: O_APPEND, flock and fsync; opened without
// following a link and without blocking, and only a regular file kept.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "CallLogFile.h"
#include "CallLogFileSystem.h"
#include "FileKindPosix.h"
#include "SystemError.h"
#include "SystemText.h"

namespace tolvane::calllog {
namespace {

std::string Reason(int code)
{
    return support::SystemErrorText(static_cast<unsigned long>(code));
}

int Descriptor(os::LogFile file)
{
    return static_cast<int>(file);
}

}  // namespace

// XDG_STATE_HOME and HOME are only taken when they are absolute, so the log never lands below
// whatever folder the program was started in. A relative XDG_STATE_HOME is passed over, and HOME
// is tried next.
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

namespace os {

// Only the parts that end at a slash are made, from the top down: "/a/b/calls.jsonl" makes "/a",
// then "/a/b", and leaves the file to OpenLogFile. The search starts at 1 so that the root's own
// slash does not yield an empty name. EEXIST is the usual case and passes.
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

LogFile OpenLogFile(const std::string &path, Access access, std::string &error)
{
    const int flags = access == Access::kAppend ? O_WRONLY | O_APPEND | O_CREAT : O_RDONLY;
    // O_NONBLOCK makes a FIFO without a reader fail at once with ENXIO instead of hanging the
    // writer. O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor, and with
    // it the flock.
    const int fd = open(path.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Kept because the lstat calls below may overwrite errno.
        const int code = errno;
        struct stat named {};
        // ELOOP also comes from a loop of links among the folders above, so the link is only
        // blamed when lstat finds one at the path itself.
        if (code == ELOOP && lstat(path.c_str(), &named) == 0 && S_ISLNK(named.st_mode)) {
            error = "it is a symbolic link, which is not followed";
        } else if (code == ENXIO && lstat(path.c_str(), &named) == 0) {
            error =
                std::string("it is ") + support::FileKind(named.st_mode) + ", not a regular file";
        } else {
            error = "cannot open it: " + Reason(code);
        }
        return kNoLogFile;
    }
    // Opening can succeed on something that is no file, such as a folder or a FIFO opened for
    // reading. The descriptor is examined rather than the path, so the answer is about what was
    // really opened.
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        error = std::string("it is ") + support::FileKind(opened.st_mode) + ", not a regular file";
        close(fd);
        return kNoLogFile;
    }
    return fd;
}

void CloseLogFile(LogFile file)
{
    close(Descriptor(file));
}

// A flock belongs to the opening, not to the process: two openings in one process exclude each
// other too, and closing the descriptor lets go of it. A signal only interrupts the wait, which is
// then taken up again.
bool LockLogFile(LogFile file, std::string &reason)
{
    while (flock(Descriptor(file), LOCK_EX) != 0) {
        if (errno != EINTR) {
            reason = Reason(errno);
            return false;
        }
    }
    return true;
}

ReadLock TryReadLock(LogFile file)
{
    if (flock(Descriptor(file), LOCK_SH | LOCK_NB) == 0) {
        return ReadLock::kHeld;
    }
    return errno == EWOULDBLOCK ? ReadLock::kBusy : ReadLock::kFailed;
}

// Device and inode together identify a file. After a rotation the descriptor still refers to the
// renamed file, while the path leads to a new one or to none, and both cases give false.
bool StillNamed(LogFile file, const std::string &path)
{
    struct stat opened {};
    struct stat named {};
    return fstat(Descriptor(file), &opened) == 0 && stat(path.c_str(), &named) == 0 &&
           named.st_ino == opened.st_ino && named.st_dev == opened.st_dev;
}

std::uint64_t LogFileSize(LogFile file)
{
    struct stat opened {};
    return fstat(Descriptor(file), &opened) == 0 ? static_cast<std::uint64_t>(opened.st_size) : 0;
}

bool WriteAtEnd(LogFile file, std::uint64_t /*end: O_APPEND writes there*/, const std::string &text,
                std::string &reason)
{
    const int fd = Descriptor(file);
    // One write may take only part of the text: if 200 of 300 bytes went out, the next turn offers
    // the remaining 100. A result of 0 sets no errno, so it is reported as a full disk.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            reason = Reason(wrote == 0 ? ENOSPC : errno);
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    // A failed flush counts as a failed write, and the caller then cuts the record off again.
    if (fsync(fd) != 0) {
        reason = Reason(errno);
        return false;
    }
    return true;
}

// Gives no result: the caller is already reporting the failed write.
void TruncateLogFile(LogFile file, std::uint64_t size)
{
    if (ftruncate(Descriptor(file), static_cast<off_t>(size)) == 0) {
        fsync(Descriptor(file));
    }
}

bool RenameLogFile(const std::string &path, const std::string &older, std::string &reason)
{
    if (rename(path.c_str(), older.c_str()) != 0) {
        reason = Reason(errno);
        return false;
    }
    return true;
}

void SyncFolderOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    // The slash is kept, so "/calls.jsonl" gives "/" and not an empty name; a bare file name gives
    // the current folder.
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// lstat does not follow a link, so a link counts as kOther, as OpenLogFile would refuse it.
Found WhatIsAt(const std::string &path)
{
    struct stat named {};
    if (lstat(path.c_str(), &named) == 0) {
        return S_ISREG(named.st_mode) ? Found::kFile : Found::kOther;
    }
    return errno == ENOENT ? Found::kNothing : Found::kOther;
}

}  // namespace os
}  // namespace tolvane::calllog
