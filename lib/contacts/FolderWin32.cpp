/*
 * Answers through file attributes and a wildcard search whether a path is a folder and what it
 * holds.
 */
#include <windows.h>

#include "Folder.h"
#include "FolderNames.h"
#include "SystemError.h"

namespace tolvane::contacts {

bool IsFolder(const std::string &path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // The failure value has every bit set, the directory bit too, so without the first test a
    // missing path would pass as a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool ReadFolderNames(const std::string &path, std::size_t limit, std::vector<std::string> &names,
                     std::string &error, bool (*skip)(const std::string &name))
{
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        error = support::SystemErrorText(GetLastError());
        return false;
    }
    names.clear();
    // The search already delivered its first name, which has to be handled before asking for the
    // next.
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != ".." && (skip == nullptr || !skip(name))) {
            names.push_back(name);
        }
    } while (names.size() <= limit && FindNextFileA(search, &found));
    FindClose(search);
    return true;
}

char FolderSeparator()
{
    return '\\';
}

}  // namespace tolvane::contacts
