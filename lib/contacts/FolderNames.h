// The operating system's side of ListFolder: FolderPosix.cpp and
// FolderWin32.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tolvane::contacts {

// The names `path` holds, in the system's order, without "." and ".." and
// those `skip` (when given) is true for, and at most one more than `limit`;
// false with the system's reason in `error` when it cannot be listed.
bool ReadFolderNames(const std::string &path, std::size_t limit, std::vector<std::string> &names,
                     std::string &error, bool (*skip)(const std::string &name));

}  // namespace tolvane::contacts
