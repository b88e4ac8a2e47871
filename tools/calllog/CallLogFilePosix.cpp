// The call log's files on POSIX: O_APPEND, flock and fsync.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "CallLogFile.h"
#include "SystemError.h"

namespace tolvane::calls {
namespace {

// Appends records to a log that several processes may share. AppendToCallLog makes the folders,
// opens and locks the file, then checks that the locked file is still the one the path names. It
// then either renames a full file and starts over, or writes the record and flushes it. The
// helpers report failure through errno, so the code reads or saves it before another call can
// change it.
std::string Reason(int code)
{
    return host::SystemErrorText(static_cast<unsigned long>(code));
}

// The folders above `path`, made private to the user where missing.
bool MakeParents(const std::string &path, std::string &error)
{
    // Starting at 1 skips the root's slash, and the last part is left out because no slash follows
    // it: "/a/b/calls.jsonl" makes "/a" and then "/a/b".
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        // A folder that already exists keeps the mode it has; 0700 applies only to those made
        // here.
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot make " + folder + ": " + Reason(errno);
            return false;
        }
    }
    return true;
}

// Flushes the folder itself, because fsync on a file need not make its name in the folder durable.
// It is best effort: failures are not reported. Keeping the slash in the folder's name turns
// "/calls.jsonl" into "/" rather than an empty path.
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

// Goes on after short writes and interruptions. On false, part of the text may already be in the
// file, and the caller has to take it back.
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
                // A write of zero bytes sets no errno, so one is supplied for the caller's
                // message.
                errno = ENOSPC;
            }
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

}  // namespace

std::string DefaultCallLogPath()
{
    const char *state = std::getenv("XDG_STATE_HOME");
    // A relative or empty value is passed over, and HOME is tried next.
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
        // O_APPEND puts each write at the file's current end, so no seek is needed; O_CREAT also
        // makes the new file after a rotation. O_NOFOLLOW refuses a symbolic link as the last part
        // of the path only.
        const int fd =
            open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            error = "cannot open it: " + Reason(errno);
            return false;
        }
        struct stat opened {};
        struct stat named {};
        while (flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                error = "cannot lock it: " + Reason(errno);
                close(fd);
                return false;
            }
        }
        // Read after the lock is held, so the size used below already includes what earlier lock
        // holders appended.
        if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            error = "it is not a regular file";
            close(fd);
            return false;
        }
        // Inode numbers are unique only within one device, so both are compared. A failing stat,
        // as when the file was renamed and no new one exists yet, also leads to another attempt.
        if (stat(path.c_str(), &named) != 0 || named.st_ino != opened.st_ino ||
            named.st_dev != opened.st_dev) {
            close(fd);  // rotated meanwhile: the new file
            continue;
        }
        const std::uint64_t size = static_cast<std::uint64_t>(opened.st_size);
        // With a limit of 1000 and 900 bytes in the file, a record of 100 still fits and one of
        // 101 rotates. An empty file takes a record of any size; without that test, an oversized
        // record would rotate on every attempt.
        if (size > 0 && size + record.size() > limit) {
            const std::string older = RotatedCallLogPath(path);
            // Renamed while the lock is held, so writers waiting on this file find the mismatch
            // above once they get the lock, and reopen.
            const bool rotated = rename(path.c_str(), older.c_str()) == 0;
            const int renameError = errno;
            close(fd);
            if (!rotated) {
                error = "cannot rotate it to " + older + ": " + Reason(renameError);
                return false;
            }
            SyncFolderOf(path);
            continue;  // a new file, made by the next opening
        }
        if (size == 0) {
            SyncFolderOf(path);  // a new file's name lasts as its record does
        }
        if (!WriteAll(fd, record) || fsync(fd) != 0) {
            // Saved before the clean-up calls can overwrite it. While the lock is held, `size` is
            // still where this record began, so cutting back to it removes nothing of the other
            // writers'.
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
    // The writer's own rotation uses up one of the eight attempts, as does each rotation by
    // another writer.
    error = "it was rotated again and again while a record waited";
    return false;
}

}  // namespace tolvane::calls
