/*
 * Turns the system's listing into a sorted one of bounded size, or a failure.
 */
#include "Folder.h"

#include <algorithm>

#include "FolderNames.h"

namespace tolvane::contacts {

bool ListFolder(const std::string &path, std::size_t limit, std::vector<std::string> &names,
                std::string &error, bool (*skip)(const std::string &name))
{
    if (!ReadFolderNames(path, limit, names, error, skip)) {
        return false;
    }
    // ReadFolderNames stops one past the limit: with 100, a size of 101 means too many.
    if (names.size() > limit) {
        error = "it holds more than " + std::to_string(limit) + " files";
        return false;
    }
    std::sort(names.begin(), names.end());
    return true;
}

}  // namespace tolvane::contacts
