// The call log's files on Windows: the whole file locked (LockFileEx) for
// each append, written at its end and flushed (FlushFileBuffers); only a
// file on a disk is written.  Every
// opener shares deletion, so the writer that rotates can rename the file.
#include <windows.h>

#include <cstdlib>

#include "CallLogFile.h"
#include "SystemError.h"
#include "SystemText.h"

namespace tolvane::calllog {
namespace {

// A path as the program has it: in the ANSI code page, as the command line
// and the environment (%LOCALAPPDATA%) give it and as every other file of
// the program is opened, so that a folder such as "Zoë's" is the same one.
std::wstring Wide(const std::string &ansi)
{
    const int size =
        MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) {
        MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), &wide[0], size);
    }
    return wide;
}

std::string Reason(DWORD code)
{
    return support::SystemErrorText(code);
}

// The folders above `path`, made where missing.  A part that cannot be made
// (a drive, a server's share) is left to the opening to tell about.
void MakeParents(const std::string &path)
{
    for (std::size_t at = path.find_first_of("\\/", 1); at != std::string::npos;
         at = path.find_first_of("\\/", at + 1)) {
        CreateDirectoryW(Wide(path.substr(0, at)).c_str(), nullptr);
    }
}

// Whether the file open as `file` is still the one at `path` (not renamed
// away by a rotation).
bool StillNamed(HANDLE file, const std::string &path)
{
    BY_HANDLE_FILE_INFORMATION opened{};
    const HANDLE named =
        CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    BY_HANDLE_FILE_INFORMATION current{};
    const bool same = named != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &opened) &&
                      GetFileInformationByHandle(named, &current) &&
                      opened.nFileIndexHigh == current.nFileIndexHigh &&
                      opened.nFileIndexLow == current.nFileIndexLow &&
                      opened.dwVolumeSerialNumber == current.dwVolumeSerialNumber;
    if (named != INVALID_HANDLE_VALUE) {
        CloseHandle(named);
    }
    return same;
}

// Opens the log at `path` for `access` as `disposition` says (OPEN_ALWAYS
// makes it when missing): only a file on a disk is kept (not a pipe, a
// console or a device).
HANDLE OpenLog(const std::string &path, DWORD access, DWORD disposition, std::string &error)
{
    const HANDLE file = CreateFileW(Wide(path).c_str(), access,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot open it: " + Reason(GetLastError());
        return file;
    }
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        error = "it is not a regular file";
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

bool WriteAll(HANDLE file, const std::string &text)
{
    DWORD wrote = 0;
    return WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr) &&
           wrote == text.size();
}

}  // namespace

std::string DefaultCallLogPath()
{
    const char *local = std::getenv("LOCALAPPDATA");
    if (local == nullptr || local[0] == '\0') {
        return {};
    }
    return std::string(local) + "\\tolvane\\calls.jsonl";
}

const char *DefaultCallLogHelp()
{
    return "%LOCALAPPDATA%\\tolvane\\calls.jsonl";
}

bool AppendToCallLog(const std::string &path, const std::string &record, std::uint64_t limit,
                     std::string &error)
{
    MakeParents(path);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const HANDLE file = OpenLog(path, GENERIC_WRITE, OPEN_ALWAYS, error);
        if (file == INVALID_HANDLE_VALUE) {
            return false;
        }
        OVERLAPPED whole{};
        if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
            error = "cannot lock it: " + Reason(GetLastError());
            CloseHandle(file);
            return false;
        }
        if (!StillNamed(file, path)) {
            CloseHandle(file);  // renamed by another writer since it was opened: the new file
            continue;
        }
        LARGE_INTEGER size{};
        GetFileSizeEx(file, &size);
        const std::uint64_t bytes = static_cast<std::uint64_t>(size.QuadPart);
        if (bytes > 0 && bytes + record.size() > limit) {
            const std::string older = RotatedCallLogPath(path);
            const bool rotated = MoveFileExW(Wide(path).c_str(), Wide(older).c_str(),
                                             MOVEFILE_REPLACE_EXISTING) != 0;
            const DWORD moveError = GetLastError();
            CloseHandle(file);
            if (!rotated) {
                error = "cannot rotate it to " + support::PrintableSystemText(older) + ": " +
                        Reason(moveError);
                return false;
            }
            continue;
        }
        LARGE_INTEGER end{};
        end.QuadPart = size.QuadPart;
        SetFilePointerEx(file, end, nullptr, FILE_BEGIN);
        if (!WriteAll(file, record) || !FlushFileBuffers(file)) {
            const DWORD writeError = GetLastError();
            SetFilePointerEx(file, end, nullptr, FILE_BEGIN);
            SetEndOfFile(file);  // half a record is taken back
            FlushFileBuffers(file);
            CloseHandle(file);
            error = "cannot write it: " + Reason(writeError);
            return false;
        }
        CloseHandle(file);  // releases the lock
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
        const HANDLE file = OpenLog(path, GENERIC_READ, OPEN_EXISTING, error);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES &&
                (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                continue;  // made since it was opened
            }
            missing_ =
                attributes == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND;
            return;  // nothing to lock: the reading tells what is wrong
        }
        OVERLAPPED whole{};
        bool locked = false;
        while (!(locked = LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                                     &whole) != 0) &&
               ++tries < kReadLockTries) {
            Sleep(kReadLockPauseMs);
        }
        if (locked && StillNamed(file, path)) {
            handle_ = reinterpret_cast<std::intptr_t>(file);
            return;
        }
        CloseHandle(file);  // rotated before it was locked (the new file), or not to be had
    }
}

CallLogReadLock::~CallLogReadLock()
{
    if (handle_ != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(handle_));  // releases the lock
    }
}

}  // namespace tolvane::calllog
