// The call log's files on Windows: the whole file locked (LockFileEx) for
// each append, written at its end and flushed (FlushFileBuffers); only a
// file on a disk is written.  Every opener shares deletion, so the writer
// that rotates can rename the file.
#include <windows.h>

#include <cstdlib>

#include "CallLogFile.h"
#include "CallLogFileSystem.h"
#include "SystemError.h"
#include "SystemText.h"
#include "WideTextWin32.h"

namespace tolvane::calllog {
namespace {

// A path as the program has it: in the ANSI code page, as the command line
// and the environment (%LOCALAPPDATA%) give it and as every other file of
// the program is opened, so that a folder such as "Zoë's" is the same one.
std::wstring Wide(const std::string &ansi)
{
    return support::WideFromCodePage(ansi, CP_ACP);
}

std::string Reason(DWORD code)
{
    return support::SystemErrorText(code);
}

HANDLE Handle(os::LogFile file)
{
    return reinterpret_cast<HANDLE>(file);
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

namespace os {

bool MakeParents(const std::string &path, std::string & /*error*/)
{
    // A part that cannot be made (a drive, a server's share) is left to the
    // opening to tell about.
    for (std::size_t at = path.find_first_of("\\/", 1); at != std::string::npos;
         at = path.find_first_of("\\/", at + 1)) {
        CreateDirectoryW(Wide(path.substr(0, at)).c_str(), nullptr);
    }
    return true;
}

LogFile OpenLogFile(const std::string &path, Access access, std::string &error)
{
    const bool append = access == Access::kAppend;
    const HANDLE file =
        CreateFileW(Wide(path).c_str(), append ? GENERIC_WRITE : GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    append ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot open it: " + Reason(GetLastError());
        return kNoLogFile;
    }
    // Not a pipe, a console or a device.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        error = "it is not a regular file";
        return kNoLogFile;
    }
    return reinterpret_cast<LogFile>(file);
}

void CloseLogFile(LogFile file)
{
    CloseHandle(Handle(file));
}

bool LockLogFile(LogFile file, std::string &reason)
{
    OVERLAPPED whole{};
    if (!LockFileEx(Handle(file), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        reason = Reason(GetLastError());
        return false;
    }
    return true;
}

ReadLock TryReadLock(LogFile file)
{
    OVERLAPPED whole{};
    return LockFileEx(Handle(file), LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)
               ? ReadLock::kHeld
               : ReadLock::kBusy;
}

bool StillNamed(LogFile file, const std::string &path)
{
    BY_HANDLE_FILE_INFORMATION opened{};
    const HANDLE named =
        CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    BY_HANDLE_FILE_INFORMATION current{};
    const bool same = named != INVALID_HANDLE_VALUE &&
                      GetFileInformationByHandle(Handle(file), &opened) &&
                      GetFileInformationByHandle(named, &current) &&
                      opened.nFileIndexHigh == current.nFileIndexHigh &&
                      opened.nFileIndexLow == current.nFileIndexLow &&
                      opened.dwVolumeSerialNumber == current.dwVolumeSerialNumber;
    if (named != INVALID_HANDLE_VALUE) {
        CloseHandle(named);
    }
    return same;
}

std::uint64_t LogFileSize(LogFile file)
{
    LARGE_INTEGER size{};
    GetFileSizeEx(Handle(file), &size);
    return static_cast<std::uint64_t>(size.QuadPart);
}

bool WriteAtEnd(LogFile file, std::uint64_t end, const std::string &text, std::string &reason)
{
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(end);
    SetFilePointerEx(Handle(file), at, nullptr, FILE_BEGIN);
    DWORD wrote = 0;
    if (!WriteFile(Handle(file), text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr) ||
        wrote != text.size() || !FlushFileBuffers(Handle(file))) {
        reason = Reason(GetLastError());
        return false;
    }
    return true;
}

void TruncateLogFile(LogFile file, std::uint64_t size)
{
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size);
    SetFilePointerEx(Handle(file), at, nullptr, FILE_BEGIN);
    SetEndOfFile(Handle(file));
    FlushFileBuffers(Handle(file));
}

bool RenameLogFile(const std::string &path, const std::string &older, std::string &reason)
{
    if (!MoveFileExW(Wide(path).c_str(), Wide(older).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        reason = Reason(GetLastError());
        return false;
    }
    return true;
}

void SyncFolderOf(const std::string & /*path*/)
{
    // Nothing on Windows: a folder is not flushed there.
}

Found WhatIsAt(const std::string &path)
{
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ? Found::kFile : Found::kOther;
    }
    return GetLastError() == ERROR_FILE_NOT_FOUND ? Found::kNothing : Found::kOther;
}

}  // namespace os
}  // namespace tolvane::calllog
