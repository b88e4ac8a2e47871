/*
 * Tells changes by comparing text snapshots of the path: the constructor keeps one, and Changed
 * takes another and keeps that instead when the two differ. Wait only paces this, sleeping until a
 * system notification, the stop wakeup or the time limit, so a caller learns from Changed whether
 * anything really happened.
 */
#include <windows.h>

#include <vector>

#include "EditorFiles.h"
#include "FileChanges.h"
#include "Folder.h"

namespace tolvane::contacts {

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
    if (search == INVALID_HANDLE_VALUE) {
        // A real look holds line feeds or is empty, so this word differs from it, and a file that
        // appears or goes away shows as a change.
        return "missing";
    }
    // A single file goes through once, since the folder test ends the loop before FindNextFileA.
    do {
        if (!folder || !IsHiddenOrTemporary(found.cFileName)) {
            add(found);
        }
    } while (folder && FindNextFileA(search, &found));
    FindClose(search);
    return look;
}

// The folder that holds `path`, or `path` itself when it is one.
std::string FolderOf(const std::string &path)
{
    if (IsFolder(path)) {
        return path;
    }
    const std::size_t slash = path.find_last_of("\\/");
    // For "\book" the slash is at 0 and one character is kept, giving the root rather than an
    // empty path.
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

// The longest wait between two looks.
constexpr DWORD kLookEveryMs = 1000;

}  // namespace

struct FileChanges::State {
    std::string path;
    std::string look;
    std::string problem;
    HANDLE notification = INVALID_HANDLE_VALUE;
};

FileChanges::FileChanges(const std::string &path) : state_(new State)
{
    state_->path = path;
    // Taken before the notification starts, so a change between the two still differs from this
    // look at the next Changed.
    state_->look = LookOf(path);
    state_->notification = FindFirstChangeNotificationA(
        FolderOf(path).c_str(), FALSE,
        FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
}

FileChanges::~FileChanges()
{
    if (state_->notification != INVALID_HANDLE_VALUE) {
        FindCloseChangeNotification(state_->notification);
    }
}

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
    state_->look = std::move(look);
    return true;
}

void FileChanges::Wait(support::Wakeup &stop, int timeoutMs)
{
    // No limit (-1) and 5000 both become 1000, while 200 stays 200.
    const DWORD most =
        timeoutMs < 0 || static_cast<DWORD>(timeoutMs) > kLookEveryMs ? kLookEveryMs : timeoutMs;
    HANDLE waited[2] = {reinterpret_cast<HANDLE>(stop.Handle()), state_->notification};
    const DWORD count = state_->notification != INVALID_HANDLE_VALUE ? 2 : 1;
    // The notification stays signalled until it is armed again, and would end the next Wait at
    // once.
    if (WaitForMultipleObjects(count, waited, FALSE, most) == WAIT_OBJECT_0 + 1) {
        FindNextChangeNotification(state_->notification);
    }
}

}  // namespace tolvane::contacts
