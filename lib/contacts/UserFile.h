// Reading a file the user named (a directory of numbers, a contacts file)
// without letting it hang or swamp the program.  UserFilePosix.cpp and
// UserFileWin32.cpp.
#pragma once

#include <cstddef>
#include <string>

namespace tolvane::contacts {

// The most a host reads of a file the user names: 1 MiB.
constexpr std::size_t kUserFileLimit = 1 << 20;

// Reads the regular file `path` whole into `text`.  The file is opened
// without blocking and checked on what was opened: a directory, FIFO,
// device or socket is refused, and so is a file of more than `limit` bytes,
// also when it grows past that while it is read.  False with the reason in
// `error` (without the path: the caller names the file).
bool ReadUserFile(const std::string &path, std::size_t limit, std::string &text,
                  std::string &error);

// ReadUserFile for a file that holds secrets: what was opened must also
// belong to the user and be open to nobody else (no group or other
// permissions).  The reason then says which ("it is open to others (mode
// 0644)").
bool ReadPrivateUserFile(const std::string &path, std::size_t limit, std::string &text,
                         std::string &error);

// "1 MiB (1048576 bytes)" for kUserFileLimit, "N bytes" for a limit that is
// not a whole number of MiB: the limit as messages name it.
std::string UserFileLimitText(std::size_t limit);

}  // namespace tolvane::contacts
