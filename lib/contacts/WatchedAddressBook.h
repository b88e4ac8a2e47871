// An address book that is read again, beside the calls, whenever its file
// or folder changes.
//
// A thread of its own (Watch) waits for a change, lets a burst of changes
// settle (an editor's write, close and rename), reads and indexes the book
// anew and only then puts it in place of the one before.  Book() hands out
// the last good book at once, whatever a read costs and however it ends: no
// lock is held while a book is read or a line is said, and a read that
// fails keeps the book read before.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "AddressBook.h"
#include "FileChanges.h"
#include "Wakeup.h"

namespace tolvane::contacts {

class WatchedAddressBook {
public:
    WatchedAddressBook(std::string path, LineFormat format, std::string region);
    // Stops the watch (see Stop); never from `say`.
    ~WatchedAddressBook();
    WatchedAddressBook(const WatchedAddressBook &) = delete;
    WatchedAddressBook &operator=(const WatchedAddressBook &) = delete;

    // The first read, and the start of the watch: a change from now on is
    // seen.  False with a reason in `error` when the book cannot be read.
    bool Load(std::string &error);

    // Starts the thread that reads the book again after each change, once,
    // after Load.  Each read again tells `say` one line, on that thread:
    // what it read, or why it failed and that the book read before is
    // kept.  Nothing happens when changes cannot be seen (WatchProblem).
    void Watch(std::function<void(const std::string &)> say);

    // Ends the watch: a read under way is given up and its thread waited
    // for (unless Stop is called by `say`, on that thread).  Book() goes on
    // answering.
    void Stop();

    // The book as read last, at once.  Any thread.
    std::shared_ptr<const AddressBook> Book() const;

    // Empty when changes are seen; else why they are not.
    std::string WatchProblem() const;

    const std::string &Path() const { return path_; }

private:
    void Run();
    void ReadAgain();

    const std::string path_;
    const LineFormat format_;
    const std::string region_;
    std::function<void(const std::string &)> say_;  // set before the thread starts
    support::Wakeup wakeup_;
    std::atomic<bool> stopping_{false};

    mutable std::mutex mutex_;
    std::shared_ptr<const AddressBook> book_;  // guarded by mutex_
    std::unique_ptr<FileChanges> changes_;     // made by Load; then used by the thread only
    std::thread thread_;                       // guarded by mutex_
};

}  // namespace tolvane::contacts
