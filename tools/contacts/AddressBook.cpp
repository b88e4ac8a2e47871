/*
 * Turns a vCard file, a folder of vCard files or a text in a given line format into a book
 * searched by address or number. Parsing fills the entries, Index files the position of each named
 * entry under its addresses, numbers and prefixes, and Find answers with a pointer into the
 * entries. A read fills a local book that replaces the caller's only on success. The watched book
 * reads its path again once it has changed and hands out shared pointers, so a reader keeps the
 * old book while a new one takes over.
 */
#include "AddressBook.h"

#include <utility>

#include "Folder.h"
#include "UserFile.h"
#include "VCard.h"

namespace tolvane::host {
namespace {

// Where the folder separator is '/', a backslash is an ordinary character of the name:
// "/a/b\c.vcf" gives "b\c.vcf" there and "c.vcf" elsewhere.
std::string NameOf(const std::string &path)
{
    const std::size_t slash = path.find_last_of(FolderSeparator() == '/' ? "/" : "/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The cards of file `path`, whose name without its folder is `file`.
void AddCards(const std::string &text, const std::string &path, const std::string &file,
              std::vector<AddressEntry> &entries, std::vector<std::string> &problems)
{
    VCards cards = ParseVCards(text);
    for (VCard &card : cards.cards) {
        AddressEntry entry;
        entry.name = std::move(card.name);
        entry.numbers = std::move(card.numbers);
        entry.categories = std::move(card.categories);
        entry.file = file;
        entry.line = card.line;
        entries.push_back(std::move(entry));
    }
    for (const std::string &problem : cards.problems) {
        problems.push_back(path + ":" + problem + "; card skipped");
    }
}

// A folder's vCard files, in the order of their names.  Hidden files (a
// synchroniser's files in the making) are passed over, and so are files
// that are not vCard, unless their name says they should be.
bool ReadFolder(const std::string &path, std::vector<AddressEntry> &entries,
                std::vector<std::string> &problems, std::size_t &files, std::string &error)
{
    std::vector<std::string> names;
    if (!ListFolder(path, kFolderFiles, names, error)) {
        error = "cannot read the folder '" + path + "': " + error;
        return false;
    }
    std::size_t total = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string &name = names[i];
        if (name[0] == '.') {
            continue;
        }
        const std::string file = path + FolderSeparator() + name;
        // The name decides only whether a failure is worth reporting: a vCard under another name
        // is still read, while a "notes.txt" without cards is dropped silently.
        const bool named = name.size() > 4 && (name.compare(name.size() - 4, 4, ".vcf") == 0 ||
                                               name.compare(name.size() - 4, 4, ".VCF") == 0);
        if (IsFolder(file)) {
            continue;
        }
        std::string text;
        std::string why;
        if (!ReadUserFile(file, kUserFileLimit, text, why)) {
            if (named) {
                problems.push_back(file + ": " + why + "; file skipped");
            }
            continue;
        }
        // Every file read counts, vCard or not: a folder named by mistake
        // (the home folder, say) is not read without end.
        total += text.size();
        // The file that crosses the limit has been read but gives no cards; those of earlier files
        // stay. With 10 names and the limit crossed at i = 3, 10 - 3 - 1 = 6 more are reported.
        if (total > kFolderLimit) {
            problems.push_back(file + ": the folder holds more than " +
                               UserFileLimitText(kFolderLimit) +
                               " of files, the most that is read; this file and " +
                               std::to_string(names.size() - i - 1) + " more skipped");
            break;
        }
        if (!IsVCardText(text)) {
            if (named) {
                problems.push_back(file + ": not vCard (no BEGIN:VCARD); file skipped");
            }
            continue;
        }
        AddCards(text, file, name, entries, problems);
        ++files;
    }
    return true;
}

}  // namespace

std::string AddressEntry::Where() const
{
    return file + ", line " + std::to_string(line);
}

// `format` serves a single file only; a folder is read as vCard throughout. A folder fails only
// when it cannot be listed, since a bad file inside it is at most a problem noted in the book.
bool AddressBook::Read(const std::string &path, const LineFormat &format, const std::string &region,
                       AddressBook &book, std::string &error)
{
    if (!IsFolder(path)) {
        std::string text;
        std::string why;
        if (!ReadUserFile(path, kVCardFileLimit, text, why)) {
            error = "cannot read " + format.what + " '" + path + "': " + why;
            return false;
        }
        // The kind is known only from the text, so the file was read under the vCard limit and the
        // limit for other text is applied afterwards.
        if (!IsVCardText(text) && text.size() > kUserFileLimit) {
            error = "cannot read " + format.what + " '" + path + "': it is larger than " +
                    UserFileLimitText(kUserFileLimit) + ", the most that is read (of vCard, " +
                    UserFileLimitText(kVCardFileLimit) + ")";
            return false;
        }
        return Parse(text, path, format, region, book, error);
    }
    AddressBook read;
    read.numbers_ = PhoneNumbers(region);
    read.prefixes_ = NumberPrefixes(region);
    std::size_t files = 0;
    if (!ReadFolder(path, read.entries_, read.problems_, files, error)) {
        return false;
    }
    read.kind_ = "folder of " + std::to_string(files) + " vCard file" + (files == 1 ? "" : "s");
    read.Index();
    book = std::move(read);
    return true;
}

// The text decides the kind: vCard is taken as such whatever `format` says. Otherwise a false from
// the format's parser fails the whole text, while the problems it lists leave the other entries in
// the book.
bool AddressBook::Parse(const std::string &text, const std::string &path, const LineFormat &format,
                        const std::string &region, AddressBook &book, std::string &error)
{
    AddressBook read;
    read.numbers_ = PhoneNumbers(region);
    read.prefixes_ = NumberPrefixes(region);
    const std::string file = NameOf(path);
    if (IsVCardText(text)) {
        AddCards(text, path, file, read.entries_, read.problems_);
        read.kind_ = "vCard file";
    } else {
        std::vector<std::string> problems;
        std::string why;
        if (!format.parse(text, read.entries_, problems, why)) {
            error = path + ":" + why;
            return false;
        }
        for (AddressEntry &entry : read.entries_) {
            entry.file = file;
        }
        for (const std::string &problem : problems) {
            read.problems_.push_back(path + ":" + problem + "; line skipped");
        }
        read.kind_ = format.what;
    }
    read.Index();
    book = std::move(read);
    return true;
}

AddressBook AddressBook::Of(std::vector<AddressEntry> entries, const std::string &region)
{
    AddressBook book;
    book.entries_ = std::move(entries);
    book.numbers_ = PhoneNumbers(region);
    book.prefixes_ = NumberPrefixes(region);
    book.Index();
    return book;
}

// Positions are stored, not pointers, so they stay right when the book is moved. This runs after
// the last entry is in place, as later ones would not be found. An entry without a name stays in
// the list but is never an answer.
void AddressBook::Index()
{
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const AddressEntry &entry = entries_[i];
        if (entry.name.empty()) {
            continue;
        }
        for (const std::string &address : entry.addresses) {
            addresses_.emplace(address, i);
        }
        for (const std::string &number : entry.numbers) {
            // What is not accepted as a phone number is kept as a word, which Find looks up by the
            // text as given.
            if (!numbers_.Add(number, i)) {
                words_.emplace(number, i);
            }
        }
        for (const std::string &prefix : entry.prefixes) {
            prefixes_.Add(prefix, i);
        }
    }
}

// Tries the address, then the number, then the word, then the prefix. An unknown address falls
// through to the number, and null means nothing matched. The pointer goes into this book's
// entries, so the caller must keep the book alive while using it.
const AddressEntry *AddressBook::Find(const std::string &address, const std::string &number) const
{
    if (!address.empty()) {
        const auto found = addresses_.find(address);
        if (found != addresses_.end()) {
            return &entries_[found->second];
        }
    }
    if (number.empty()) {
        return nullptr;
    }
    const std::size_t matched = numbers_.Find(number);
    if (matched != PhoneNumbers::kNone) {
        return &entries_[matched];
    }
    const auto found = words_.find(number);
    if (found != words_.end()) {
        return &entries_[found->second];
    }
    const std::size_t prefixed = prefixes_.Find(number);
    return prefixed == PhoneNumbers::kNone ? nullptr : &entries_[prefixed];
}

WatchedAddressBook::WatchedAddressBook(std::string path, LineFormat format, std::string region)
    : path_(std::move(path)), format_(std::move(format)), region_(std::move(region))
{
}

// After a failure the watch stays set and the former book, if any, is kept, so Current can still
// pick up the file once it changes.
bool WatchedAddressBook::Load(std::string &error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Watching first: a change made while the book is read is seen.
    changes_ = std::make_unique<FileChanges>(path_);
    auto book = std::make_shared<AddressBook>();
    if (!AddressBook::Read(path_, format_, region_, *book, error)) {
        return false;
    }
    book_ = std::move(book);
    return true;
}

// `say` is called with the mutex held, so it must not call back into this object: the mutex is not
// recursive. It is called only when a change led to a new read. Before Load the result is null.
std::shared_ptr<const AddressBook> WatchedAddressBook::Current(
    const std::function<void(const std::string &)> &say)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (changes_ == nullptr || !changes_->Changed()) {
        return book_;
    }
    // A fresh book, not the shared one filled in place, because readers may still hold that.
    auto book = std::make_shared<AddressBook>();
    std::string error;
    if (AddressBook::Read(path_, format_, region_, *book, error)) {
        book_ = std::move(book);
        const std::size_t count = book_->Entries().size();
        const std::vector<std::string> &problems = book_->Problems();
        say("read " + path_ + " again (" + book_->Kind() + "): " + std::to_string(count) +
            (count == 1 ? " entry" : " entries") +
            (problems.empty() ? std::string()
                              : ", " + std::to_string(problems.size()) + " skipped (" +
                                    problems.front() + (problems.size() > 1 ? ", ...)" : ")")));
    } else {
        const std::size_t count = book_ == nullptr ? 0 : book_->Entries().size();
        say(error + "; keeping the " + std::to_string(count) +
            (count == 1 ? " entry" : " entries") + " read before");
    }
    return book_;
}

std::shared_ptr<const AddressBook> WatchedAddressBook::Book() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return book_;
}

// Locked because Load replaces the watcher; the text is copied out before the lock ends.
std::string WatchedAddressBook::WatchProblem() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return changes_ == nullptr ? std::string() : changes_->Problem();
}

}  // namespace tolvane::host
