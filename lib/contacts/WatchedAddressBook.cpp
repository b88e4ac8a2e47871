#include "WatchedAddressBook.h"

#include <utility>

#include "FreedMemory.h"
#include "SystemText.h"

namespace tolvane::contacts {
namespace {

// A burst of changes has settled when none came for kSettleMs, or after
// kSettleRounds of them.
constexpr int kSettleMs = 50;
constexpr int kSettleRounds = 20;

std::string Entries(std::size_t count)
{
    return std::to_string(count) + (count == 1 ? " entry" : " entries");
}

}  // namespace

WatchedAddressBook::WatchedAddressBook(std::string path, LineFormat format, std::string region)
    : path_(std::move(path)), format_(std::move(format)), region_(std::move(region))
{
}

WatchedAddressBook::~WatchedAddressBook()
{
    Stop();
}

bool WatchedAddressBook::Load(std::string &error)
{
    // Watching first: a change made while the book is read is seen.
    auto changes = std::make_unique<FileChanges>(path_);
    auto book = std::make_shared<AddressBook>();
    if (!AddressBook::Read(path_, format_, region_, *book, error)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    changes_ = std::move(changes);
    book_ = std::move(book);
    return true;
}

void WatchedAddressBook::Watch(std::function<void(const std::string &)> say)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (changes_ == nullptr || !changes_->Problem().empty() || thread_.joinable() ||
        stopping_.load() || !wakeup_.Usable()) {
        return;
    }
    say_ = std::move(say);
    thread_ = std::thread([this] { Run(); });
}

void WatchedAddressBook::Stop()
{
    stopping_.store(true);
    wakeup_.Wake();
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        thread = std::move(thread_);
    }
    if (!thread.joinable()) {
        return;
    }
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();  // stopped from `say`: the thread ends once it returns
    } else {
        thread.join();
    }
}

std::shared_ptr<const AddressBook> WatchedAddressBook::Book() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return book_;
}

std::string WatchedAddressBook::WatchProblem() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return changes_ == nullptr ? std::string() : changes_->Problem();
}

void WatchedAddressBook::Run()
{
    while (!stopping_.load()) {
        changes_->Wait(wakeup_, -1);
        if (stopping_.load() || !changes_->Changed()) {
            continue;
        }
        for (int round = 0; round < kSettleRounds && !stopping_.load(); ++round) {
            changes_->Wait(wakeup_, kSettleMs);
            if (!changes_->Changed()) {
                break;
            }
        }
        if (!stopping_.load()) {
            ReadAgain();
        }
    }
}

void WatchedAddressBook::ReadAgain()
{
    auto book = std::make_shared<AddressBook>();
    std::string error;
    const bool read = AddressBook::Read(path_, format_, region_, *book, error, &stopping_);
    if (stopping_.load()) {
        return;  // given up, or read too late to be of use
    }
    std::string line;
    std::shared_ptr<const AddressBook> before;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (read) {
            before = std::move(book_);
            book_ = std::move(book);
        } else {
            line = error + "; keeping the " +
                   Entries(book_ == nullptr ? 0 : book_->Entries().size()) + " read before";
        }
    }
    if (read) {
        const std::shared_ptr<const AddressBook> now = Book();
        const std::vector<std::string> &problems = now->Problems();
        line = "read " + support::PrintableSystemText(path_) + " again (" + now->Kind() +
               "): " + Entries(now->Entries().size()) +
               (problems.empty() ? std::string()
                                 : ", " + std::to_string(problems.size()) + " skipped (" +
                                       problems.front() + (problems.size() > 1 ? ", ...)" : ")"));
    }
    // The book before is freed here, not by a call that happens to let it
    // go last: a big one takes a while.  Calls hold it only while they are
    // resolved.
    while (before != nullptr && before.use_count() > 1 && !stopping_.load()) {
        wakeup_.Wait(kSettleMs / 10);
    }
    if (before != nullptr) {
        before.reset();
        ReturnFreedMemory();
    }
    say_(line);
}

}  // namespace tolvane::contacts
