#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "EditorFiles.h"
#include "FileChanges.h"
#include "Folder.h"
#include "SystemError.h"
#include "SystemText.h"

namespace tolvane::contacts {

// For a folder, a watch on it.  For a file, a watch on the folder that holds
// it (which sees the file replaced, created or removed, by name) and one on
// the file itself (which sees it written through a symbolic link too); the
// latter is set again after each change, for the file may be a new one.
struct FileChanges::State {
    std::string path;
    std::string name;  // of a file in its folder; empty for a folder
    std::string problem;
    int descriptor = -1;
    int folderWatch = -1;
    int fileWatch = -1;

    void WatchFile()
    {
        fileWatch = inotify_add_watch(
            descriptor, path.c_str(),
            IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF);
    }
};

namespace {

constexpr std::uint32_t kFolderEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE |
                                        IN_DELETE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

FileChanges::FileChanges(const std::string &path) : state_(new State)
{
    State &state = *state_;
    state.path = path;
    state.descriptor = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (state.descriptor < 0) {
        state.problem = "inotify: " + support::SystemErrorText(static_cast<unsigned long>(errno));
        return;
    }
    std::string folder = path;
    if (!IsFolder(path)) {
        const std::size_t slash = path.rfind('/');
        folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        state.name = slash == std::string::npos ? path : path.substr(slash + 1);
        state.WatchFile();
    }
    state.folderWatch = inotify_add_watch(state.descriptor, folder.c_str(), kFolderEvents);
    if (state.folderWatch < 0) {
        state.problem = "inotify on '" + support::PrintableSystemText(folder) +
                        "': " + support::SystemErrorText(static_cast<unsigned long>(errno));
    }
}

FileChanges::~FileChanges()
{
    if (state_->descriptor >= 0) {
        close(state_->descriptor);
    }
}

const std::string &FileChanges::Problem() const
{
    return state_->problem;
}

bool FileChanges::Changed()
{
    State &state = *state_;
    if (state.descriptor < 0) {
        return false;
    }
    bool changed = false;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = read(state.descriptor, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        for (ssize_t at = 0; at < got;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char *name = buffer + at + sizeof event;
            at += static_cast<ssize_t>(sizeof event + event.len);
            if (event.mask & IN_Q_OVERFLOW) {
                changed = true;
            } else if (event.wd == state.fileWatch && state.fileWatch >= 0) {
                changed = changed || (event.mask & IN_IGNORED) == 0;
            } else if (event.wd == state.folderWatch) {
                // A folder's own events, or those of the file's name in it;
                // of a folder's files, those of cards only.
                const bool named = event.len > 0;
                changed = changed ||
                          (state.name.empty() && !(named && IsHiddenOrTemporary(name))) ||
                          (named && state.name == name) ||
                          (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0;
            }
        }
    }
    if (changed && !state.name.empty()) {
        state.WatchFile();
    }
    return changed;
}

void FileChanges::Wait(support::Wakeup &stop, int timeoutMs)
{
    pollfd waited[2] = {};
    waited[0].fd = static_cast<int>(stop.Handle());
    waited[0].events = POLLIN;
    waited[1].fd = state_->descriptor;
    waited[1].events = POLLIN;
    poll(waited, state_->descriptor >= 0 ? 2 : 1, timeoutMs);
}

}  // namespace tolvane::contacts
