// The system's side of the call log's files: the few calls that differ
// between the systems, over which CallLogFile.cpp writes the log's appending
// and its read lock once.  CallLogFilePosix.cpp (O_APPEND, flock, fsync) and
// CallLogFileWin32.cpp (LockFileEx, FlushFileBuffers).
#pragma once

#include <cstdint>
#include <string>

namespace tolvane::calllog::os {

// An open file of the log: a descriptor on POSIX, a HANDLE on Windows.
using LogFile = std::intptr_t;
constexpr LogFile kNoLogFile = -1;

// The folders above `path`, made (private to the user) where missing.
// False with what went wrong in `error`.
bool MakeParents(const std::string &path, std::string &error);

// How the log is opened.
enum class Access {
    kAppend,  // for writing at its end; made (mode 0600) when missing
    kRead,    // for reading; only when it is there
};

// Opens the log at `path` without following a symbolic link at its place
// and without waiting on what is there (a FIFO with no reader, a device):
// only a regular file is kept.  kNoLogFile with the reason in `error`
// ("it is a FIFO, not a regular file").
LogFile OpenLogFile(const std::string &path, Access access, std::string &error);
void CloseLogFile(LogFile file);  // releases its lock

// Takes the whole file's lock for writing, waiting for other holders.
// False with the system's reason in `reason`.
bool LockLogFile(LogFile file, std::string &reason);

// What trying the lock for reading (shared, without waiting) came to.
enum class ReadLock { kHeld, kBusy, kFailed };
ReadLock TryReadLock(LogFile file);

// Whether `file` is still the one at `path`, not renamed away by a
// rotation.
bool StillNamed(LogFile file, const std::string &path);
// The size of `file` in bytes.
std::uint64_t LogFileSize(LogFile file);

// Writes all of `text` at the end of `file`, which is `end` bytes long,
// and flushes it to the disk.  False with the system's reason in `reason`.
bool WriteAtEnd(LogFile file, std::uint64_t end, const std::string &text, std::string &reason);
// Cuts `file` back to `size` bytes and flushes that.
void TruncateLogFile(LogFile file, std::uint64_t size);

// Renames the log at `path` to `older`, replacing what is there.  False
// with the system's reason in `reason`.
bool RenameLogFile(const std::string &path, const std::string &older, std::string &reason);
// Makes the names in the folder of `path` last (a new file, a rename) where
// the system needs to be told so.
void SyncFolderOf(const std::string &path);

// What is at `path` when the log could not be opened there.
enum class Found {
    kFile,     // a file to be opened (made or put back since)
    kNothing,  // nothing
    kOther,    // something the log cannot be, or nothing to be told
};
Found WhatIsAt(const std::string &path);

}  // namespace tolvane::calllog::os
