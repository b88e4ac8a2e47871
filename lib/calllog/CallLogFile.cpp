// The call log's appending, rotation and read lock, over the system's calls
// of CallLogFileSystem.h.
#include "CallLogFile.h"

#include <chrono>
#include <thread>

#include "CallLogFileSystem.h"
#include "SystemText.h"

namespace tolvane::calllog {

bool AppendToCallLog(const std::string &path, const std::string &record, std::uint64_t limit,
                     std::string &error)
{
    if (!os::MakeParents(path, error)) {
        return false;
    }
    // Another writer may rotate the file between its opening and its lock:
    // the file locked must still be the one at `path`.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const os::LogFile file = os::OpenLogFile(path, os::Access::kAppend, error);
        if (file == os::kNoLogFile) {
            return false;
        }
        std::string reason;
        if (!os::LockLogFile(file, reason)) {
            os::CloseLogFile(file);
            error = "cannot lock it: " + reason;
            return false;
        }
        if (!os::StillNamed(file, path)) {
            os::CloseLogFile(file);  // rotated meanwhile: the new file
            continue;
        }
        const std::uint64_t size = os::LogFileSize(file);
        if (size > 0 && size + record.size() > limit) {
            const std::string older = RotatedCallLogPath(path);
            const bool rotated = os::RenameLogFile(path, older, reason);
            os::CloseLogFile(file);
            if (!rotated) {
                error =
                    "cannot rotate it to " + support::PrintableSystemText(older) + ": " + reason;
                return false;
            }
            os::SyncFolderOf(path);
            continue;  // a new file, made by the next opening
        }
        if (size == 0) {
            os::SyncFolderOf(path);  // a new file's name lasts as its record does
        }
        if (!os::WriteAtEnd(file, size, record, reason)) {
            // Half a record is taken back: the file ends in whole lines.
            os::TruncateLogFile(file, size);
            os::CloseLogFile(file);
            error = "cannot write it: " + reason;
            return false;
        }
        os::CloseLogFile(file);  // releases the lock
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
        const os::LogFile file = os::OpenLogFile(path, os::Access::kRead, error);
        if (file == os::kNoLogFile) {
            const os::Found found = os::WhatIsAt(path);
            if (found == os::Found::kFile) {
                continue;  // made since it was opened
            }
            missing_ = found == os::Found::kNothing;
            return;  // nothing to lock: the reading tells what is wrong
        }
        os::ReadLock lock = os::ReadLock::kFailed;
        while ((lock = os::TryReadLock(file)) == os::ReadLock::kBusy && ++tries < kReadLockTries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kReadLockPauseMs));
        }
        if (lock == os::ReadLock::kHeld && os::StillNamed(file, path)) {
            handle_ = file;
            return;
        }
        os::CloseLogFile(file);  // rotated before it was locked (the new file), or not to be had
    }
}

CallLogReadLock::~CallLogReadLock()
{
    if (handle_ != os::kNoLogFile) {
        os::CloseLogFile(handle_);  // releases the lock
    }
}

}  // namespace tolvane::calllog
