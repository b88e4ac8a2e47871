/*
 * Notices a change to a file or folder by comparison, not notification: names, sizes and write
 * times are put into one text, and Changed compares a fresh one with the last kept. The first is
 * taken on construction, so the object must exist before its owner reads the path.
 */
#include <windows.h>

#include <vector>

#include "FileChanges.h"
#include "Folder.h"

namespace tolvane::host {

namespace {

// What a file or a folder's files look like: their names, sizes and times
// of writing, one after the other.
std::string LookOf(const std::string &path)
{
    std::string look;
    const auto add = [&look](const WIN32_FIND_DATAA &found) {
        look += found.cFileName;
        look += '\n';
        look += std::to_string(found.nFileSizeHigh) + ":" + std::to_string(found.nFileSizeLow) +
                ":" + std::to_string(found.ftLastWriteTime.dwHighDateTime) + ":" +
                std::to_string(found.ftLastWriteTime.dwLowDateTime) + "\n";
    };
    WIN32_FIND_DATAA found;
    const bool folder = IsFolder(path);
    const HANDLE search = FindFirstFileA((folder ? path + "\\*" : path).c_str(), &found);
    // A path that is not there has a look of its own, so its vanishing and its return both count
    // as changes.
    if (search == INVALID_HANDLE_VALUE) {
        return "missing";
    }
    do {
        add(found);
    } while (folder && FindNextFileA(search, &found));
    FindClose(search);
    return look;
}

}  // namespace

struct FileChanges::State {
    std::string path;
    std::string look;
    std::string problem;
};

FileChanges::FileChanges(const std::string &path) : state_(new State)
{
    state_->path = path;
    state_->look = LookOf(path);
}

FileChanges::~FileChanges() = default;

const std::string &FileChanges::Problem() const
{
    return state_->problem;
}

bool FileChanges::Changed()
{
    std::string look = LookOf(state_->path);
    if (look == state_->look) {
        return false;
    }
    // Kept at once, so the same change is not reported twice.
    state_->look = std::move(look);
    return true;
}

}  // namespace tolvane::host
