/*
 * Answers through stat and readdir whether a path is a folder and what it holds.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include "Folder.h"
#include "FolderNames.h"
#include "SystemError.h"

namespace tolvane::contacts {

bool IsFolder(const std::string &path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool ReadFolderNames(const std::string &path, std::size_t limit, std::vector<std::string> &names,
                     std::string &error, bool (*skip)(const std::string &name))
{
    DIR *folder = opendir(path.c_str());
    if (folder == nullptr) {
        error = support::SystemErrorText(static_cast<unsigned long>(errno));
        return false;
    }
    // Cleared once the folder is open, so a failure to open leaves the caller's names alone.
    names.clear();
    while (const dirent *entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && (skip == nullptr || !skip(name))) {
            names.push_back(name);
        }
        // The one name too many is kept: it tells ListFolder the limit was passed, without reading
        // a huge folder to its end.
        if (names.size() > limit) {
            break;
        }
    }
    closedir(folder);
    return true;
}

char FolderSeparator()
{
    return '/';
}

}  // namespace tolvane::contacts
