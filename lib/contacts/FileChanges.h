// Telling that a file or a folder changed, for the programs that re-read
// what the user keeps there (the address books).  FileChangesPosix.cpp asks
// inotify; FileChangesWin32.cpp compares what the file or the folder's files
// looked like at the last check (their sizes and times of writing), looking
// again when the system tells of a change in the folder and every second.
// Hidden and temporary files of a folder (IsHiddenOrTemporary) are nobody's
// cards: their changes are not changes of the folder.
#pragma once

#include <memory>
#include <string>

#include "Wakeup.h"

namespace tolvane::contacts {

class FileChanges {
public:
    // Starts watching `path`: a file (also when it is replaced or created
    // anew, as editors and synchronisers write files) or a folder (its files
    // added, written, removed or renamed).
    explicit FileChanges(const std::string &path);
    ~FileChanges();
    FileChanges(const FileChanges &) = delete;
    FileChanges &operator=(const FileChanges &) = delete;

    // Empty when the watch runs; else why changes cannot be told.
    const std::string &Problem() const;

    // Whether the path changed since the last call (since the start, for
    // the first).  Never blocks.
    bool Changed();

    // Waits until the path may have changed (Changed tells), `stop` is
    // woken, or `timeoutMs` have passed (-1: no limit).  Any thread, one at
    // a time, as Changed.
    void Wait(support::Wakeup &stop, int timeoutMs);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tolvane::contacts
