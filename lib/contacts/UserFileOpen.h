// The operating system's side of ReadUserFile: UserFilePosix.cpp and
// UserFileWin32.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tolvane::contacts {

struct OpenUserFile;

// Opens `path` for reading without waiting on it and checks what was
// opened: null, with the reason in `error`, unless it is a regular file.
// `size` is its size at that time.
OpenUserFile *OpenRegularUserFile(const std::string &path, uint64_t &size, std::string &error);
// Reads up to `room` bytes: how many were read (0 at the end), or -1 with
// the reason in `error`.
long long ReadUserFileBytes(OpenUserFile *file, char *into, std::size_t room, std::string &error);
// Whether the opened file belongs to the user and is open to nobody else;
// false with the reason in `error`.
bool UserFileIsPrivate(OpenUserFile *file, std::string &error);
void CloseUserFile(OpenUserFile *file);

}  // namespace tolvane::contacts
