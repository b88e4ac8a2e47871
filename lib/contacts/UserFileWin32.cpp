// Files the user names, on Windows: a directory is refused before it is
// opened, and what was opened is checked to be a file on disk (not a pipe,
// the console or another device) before anything is read from it.
#include <windows.h>

#include "SystemError.h"
#include "UserFileOpen.h"

namespace tolvane::contacts {

struct OpenUserFile {
    HANDLE handle;
};

namespace {

std::string LastError()
{
    const DWORD code = GetLastError();
    const std::string text = support::SystemErrorText(code);
    return text.empty() ? "error " + std::to_string(code) : text;
}

// Why the file `handle` is not one on disk; empty when it is.
std::string NotOnDisk(HANDLE handle)
{
    switch (GetFileType(handle)) {
        case FILE_TYPE_DISK:
            return {};
        case FILE_TYPE_PIPE:
            return "it is a pipe, not a regular file";
        case FILE_TYPE_CHAR:
            return "it is a character device, not a regular file";
        default:
            return "it is not a regular file";
    }
}

}  // namespace

OpenUserFile *OpenRegularUserFile(const std::string &path, uint64_t &size, std::string &error)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = "it is a directory, not a regular file";
        return nullptr;
    }
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = LastError();
        return nullptr;
    }
    error = NotOnDisk(handle);
    LARGE_INTEGER length;
    if (error.empty() && !GetFileSizeEx(handle, &length)) {
        error = LastError();
    }
    if (!error.empty()) {
        CloseHandle(handle);
        return nullptr;
    }
    size = length.QuadPart > 0 ? static_cast<uint64_t>(length.QuadPart) : 0;
    return new OpenUserFile{handle};
}

long long ReadUserFileBytes(OpenUserFile *file, char *into, std::size_t room, std::string &error)
{
    DWORD got = 0;
    if (!ReadFile(file->handle, into, room > 65536 ? 65536 : static_cast<DWORD>(room), &got,
                  nullptr)) {
        error = LastError();
        return -1;
    }
    return got;
}

bool UserFileIsPrivate(OpenUserFile *, std::string &error)
{
    // Who may read a file here is its access list, which no Windows host
    // reads yet: a file of secrets is refused rather than trusted.
    error = "whether it is private cannot be checked on Windows";
    return false;
}

void CloseUserFile(OpenUserFile *file)
{
    CloseHandle(file->handle);
    delete file;
}

}  // namespace tolvane::contacts
