// The call log's files: where it lives, appending one record whole, the
// rotation that bounds it, and reading it back.  CallLogFile.cpp, over the
// system's calls of CallLogFileSystem.h; the default place in
// CallLogFilePosix.cpp and CallLogFileWin32.cpp.
//
// Every writer takes the file's lock for a whole append, so announcers that
// share a log never interleave their records, and only one of them rotates
// it: when the next record would take the file past its limit, it is renamed
// to PATH.1 (replacing the older one) and a new file begun.
#pragma once

#include <cstdint>
#include <string>

namespace tolvane::calllog {

// The size at which the log is rotated: 1 MiB (some thousands of calls).
constexpr std::uint64_t kCallLogLimit = 1 << 20;

// The log's default place: $XDG_STATE_HOME/tolvane/calls.jsonl, else
// ~/.local/state/tolvane/calls.jsonl; on Windows
// %LOCALAPPDATA%\tolvane\calls.jsonl.  Empty when none of those is set.
std::string DefaultCallLogPath();
// The same for --help, in columns 24 on, without a last line feed.
const char *DefaultCallLogHelp();

// The older file that rotation keeps.
inline std::string RotatedCallLogPath(const std::string &path)
{
    return path + ".1";
}

// Appends `record` (one line with its line feed) to the log at `path`
// under the file's lock, and flushes it to the disk before returning; makes
// the log's folder (private to the user) and the file (mode 0600) when they
// are missing, and rotates first when the record would take the file past
// `limit` bytes.  A record that cannot be written whole (a full disk) is
// taken back, so the log never ends in half a line.  False with the
// system's reason in `error`.
// The log is opened without following a symbolic link at `path` and
// without waiting on what is there, and only a regular file is written: the
// reason then says what it is ("it is a FIFO, not a regular file").
bool AppendToCallLog(const std::string &path, const std::string &record, std::uint64_t limit,
                     std::string &error);

// The lock the writers take, held for reading the log at `path` and its
// older file as one: while it is held, no writer appends to the log or
// rotates it.  A writer that holds it for long (a hung disk) is waited for
// some seconds at most (kReadLockTries pauses of kReadLockPauseMs); then,
// or when the log cannot be opened (missing, no regular file), nothing is
// held and the reading tells what it finds.
class CallLogReadLock {
public:
    explicit CallLogReadLock(const std::string &path);
    ~CallLogReadLock();
    CallLogReadLock(const CallLogReadLock &) = delete;
    CallLogReadLock &operator=(const CallLogReadLock &) = delete;
    bool Held() const { return handle_ != -1; }
    // Nothing was at `path` (between a rotation and the next record): a
    // log that is there once the reading is done may have been rotated
    // meanwhile, so it is read again.
    bool Missing() const { return missing_; }

private:
    std::intptr_t handle_ = -1;
    bool missing_ = false;
};
constexpr int kReadLockTries = 5000;
constexpr int kReadLockPauseMs = 1;

}  // namespace tolvane::calllog
