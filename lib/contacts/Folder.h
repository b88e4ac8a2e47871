// The folders of an address book: what is in one, and whether a path is one.
#pragma once

#include <string>
#include <vector>

namespace tolvane::contacts {

// Whether `path` names a folder (following a symbolic link).
bool IsFolder(const std::string &path);

// The names of what `path` holds, sorted, without "." and ".." and those
// `skip` is true for; false with a reason in `error` when it cannot be
// listed or holds more than `limit` (the names skipped do not count).
bool ListFolder(const std::string &path, std::size_t limit, std::vector<std::string> &names,
                std::string &error, bool (*skip)(const std::string &name) = nullptr);

// The character that joins a folder and a name in a path.
char FolderSeparator();

}  // namespace tolvane::contacts
