/*
 * Loads the names of callers from a file or a folder and finds the entry for an address or number.
 * A single file goes through Parse, which chooses vCard or the line format by content; a folder
 * goes through ReadFolder, which takes vCard only. Both fill entries_ before Index enters
 * positions in that vector into the lookups Find asks, so entries must not be moved or removed
 * after indexing. Read and Parse build a local book and hand it over at the end, so a failure
 * leaves the caller's book as it was.
 */
#include "AddressBook.h"

#include <utility>

#include "EditorFiles.h"
#include "Folder.h"
#include "SystemText.h"
#include "UserFile.h"
#include "Utf16Text.h"
#include "VCard.h"

namespace tolvane::contacts {
namespace {

std::string NameOf(const std::string &path)
{
    // A backslash separates folders only where the system's separator is not '/'; elsewhere it can
    // belong to a file name and is kept.
    const std::size_t slash = path.find_last_of(FolderSeparator() == '/' ? "/" : "/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Cancelled(const std::atomic<bool> *cancel)
{
    return cancel != nullptr && cancel->load();
}

// A file the user keeps: read whole, as UTF-8 when it was written in UTF-16.
bool ReadText(const std::string &path, std::size_t limit, std::string &text, std::string &why)
{
    // The limit goes to the reading, before any conversion, so the text returned can be longer: a
    // two-byte UTF-16 unit can take three bytes in UTF-8.
    if (!ReadUserFile(path, limit, text, why)) {
        return false;
    }
    if (IsUtf16Text(text)) {
        text = Utf8FromUtf16(text);
    }
    return true;
}

// The cards of file `path`, whose name without its folder is `file`.
void AddCards(const std::string &text, const std::string &path, const std::string &file,
              std::vector<AddressEntry> &entries, std::vector<std::string> &problems)
{
    // Cards are added behind what `entries` already holds, which is how the files of a folder end
    // up in one list.
    VCards cards = ParseVCards(text);
    entries.reserve(entries.size() + cards.cards.size());
    for (VCard &card : cards.cards) {
        AddressEntry entry;
        entry.name = std::move(card.name);
        entry.numbers = std::move(card.numbers);
        entry.categories = std::move(card.categories);
        // Kept as it is on disk; Where() escapes it when it is shown.
        entry.file = file;
        entry.line = card.line;
        entries.push_back(std::move(entry));
    }
    for (const std::string &problem : cards.problems) {
        problems.push_back(support::PrintableSystemText(path) + ":" + problem + "; card skipped");
    }
}

// A folder's vCard files, in the order of their names.  Hidden files (a
// synchroniser's files in the making) and editors' temporary files are
// passed over, and so are files that are not vCard, unless their name says
// they should be.
bool ReadFolder(const std::string &path, std::vector<AddressEntry> &entries,
                std::vector<std::string> &problems, std::size_t &files, std::string &error,
                const std::atomic<bool> *cancel)
{
    std::vector<std::string> names;
    if (!ListFolder(path, kFolderFiles, names, error, &IsHiddenOrTemporary)) {
        error = "cannot read the folder '" + support::PrintableSystemText(path) + "': " + error;
        return false;
    }
    std::size_t total = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Asked before each file, so a cancelled read still finishes the file it is at.
        if (Cancelled(cancel)) {
            error = "cancelled";
            return false;
        }
        const std::string &name = names[i];
        const std::string file = path + FolderSeparator() + name;
        const std::string shown = support::PrintableSystemText(file);
        // The size test keeps size() - 4 from wrapping and asks for something before the
        // extension: "a.vcf" counts, ".vcf" and "a.Vcf" do not. The flag only decides whether a
        // file that is passed over gets a problem reported; any file with vCard content is read.
        const bool named = name.size() > 4 && (name.compare(name.size() - 4, 4, ".vcf") == 0 ||
                                               name.compare(name.size() - 4, 4, ".VCF") == 0);
        // Folders within the folder are not descended into.
        if (IsFolder(file)) {
            continue;
        }
        std::string text;
        std::string why;
        if (!ReadText(file, kUserFileLimit, text, why)) {
            if (named) {
                problems.push_back(shown + ": " + why + "; file skipped");
            }
            continue;
        }
        // Every file read counts, vCard or not: a folder named by mistake
        // (the home folder, say) is not read without end.
        total += text.size();
        // The file that crosses the limit is dropped before it is parsed, but the cards gathered
        // so far stay and the read still succeeds. With five names and i at 2, the message counts
        // 5 - 2 - 1 = 2 more.
        if (total > kFolderLimit) {
            problems.push_back(shown + ": the folder holds more than " +
                               UserFileLimitText(kFolderLimit) +
                               " of files, the most that is read; this file and " +
                               std::to_string(names.size() - i - 1) + " more skipped");
            break;
        }
        if (!IsVCardText(text)) {
            if (named) {
                problems.push_back(shown + ": not vCard (no BEGIN:VCARD); file skipped");
            }
            continue;
        }
        AddCards(text, file, name, entries, problems);
        // Counts the files taken as vCard, even one whose cards were all skipped; Read puts the
        // number into Kind().
        ++files;
    }
    return true;
}

}  // namespace

std::string AddressEntry::Where() const
{
    return support::PrintableSystemText(file) + ", line " + std::to_string(line);
}

bool AddressBook::Read(const std::string &path, const LineFormat &format, const std::string &region,
                       AddressBook &book, std::string &error, const std::atomic<bool> *cancel)
{
    const std::string shown = support::PrintableSystemText(path);
    if (!IsFolder(path)) {
        std::string text;
        std::string why;
        // What the file is shows only in its content, so it is read under the larger vCard limit,
        // and the smaller one is applied below once it proves not to be vCard.
        if (!ReadText(path, kVCardFileLimit, text, why)) {
            error = "cannot read " + format.what + " '" + shown + "': " + why;
            return false;
        }
        if (!IsVCardText(text) && text.size() > kUserFileLimit) {
            error = "cannot read " + format.what + " '" + shown + "': it is larger than " +
                    UserFileLimitText(kUserFileLimit) + ", the most that is read (of vCard, " +
                    UserFileLimitText(kVCardFileLimit) + ")";
            return false;
        }
        return Parse(text, path, format, region, book, error, cancel);
    }
    AddressBook read;
    // Both lookups get their region before Index fills them; assigning them later would throw away
    // what was added.
    read.numbers_ = PhoneNumbers(region);
    read.prefixes_ = NumberPrefixes(region);
    std::size_t files = 0;
    if (!ReadFolder(path, read.entries_, read.problems_, files, error, cancel)) {
        return false;
    }
    // A folder without any vCard file is no error: it gives an empty book, "folder of 0 vCard
    // files".
    read.kind_ = "folder of " + std::to_string(files) + " vCard file" + (files == 1 ? "" : "s");
    if (!read.Index(cancel)) {
        error = "cancelled";
        return false;
    }
    book = std::move(read);
    return true;
}

bool AddressBook::Parse(const std::string &bytes, const std::string &path, const LineFormat &format,
                        const std::string &region, AddressBook &book, std::string &error,
                        const std::atomic<bool> *cancel)
{
    AddressBook read;
    read.numbers_ = PhoneNumbers(region);
    read.prefixes_ = NumberPrefixes(region);
    std::string converted;
    // Both branches are lvalues, so the reference binds to `converted` or `bytes` without a copy;
    // `converted` has to live as long as `text` is used.
    const std::string &text = IsUtf16Text(bytes) ? (converted = Utf8FromUtf16(bytes)) : bytes;
    const std::string file = NameOf(path);
    const std::string shown = support::PrintableSystemText(path);
    if (IsVCardText(text)) {
        AddCards(text, path, file, read.entries_, read.problems_);
        read.kind_ = "vCard file";
    } else {
        // The parser reports lines without the path, so its problems are gathered apart and get
        // the path and their ending below.
        std::vector<std::string> problems;
        std::string why;
        if (!format.parse(text, read.entries_, problems, why)) {
            error = shown + ":" + why;
            return false;
        }
        // The format's parser is not told the path, so the file name is filled in for it.
        for (AddressEntry &entry : read.entries_) {
            entry.file = file;
        }
        for (const std::string &problem : problems) {
            read.problems_.push_back(shown + ":" + problem + "; line skipped");
        }
        read.kind_ = format.what;
    }
    if (!read.Index(cancel)) {
        error = "cancelled";
        return false;
    }
    book = std::move(read);
    return true;
}

AddressBook AddressBook::Of(std::vector<AddressEntry> entries, const std::string &region)
{
    AddressBook book;
    book.entries_ = std::move(entries);
    book.numbers_ = PhoneNumbers(region);
    book.prefixes_ = NumberPrefixes(region);
    // Without a cancel flag Index cannot fail, so its result is not needed.
    book.Index();
    return book;
}

bool AddressBook::Index(const std::atomic<bool> *cancel)
{
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        // The flag is looked at for entry 0 and then every 1024th, which keeps its cost small in a
        // large book.
        if (i % 1024 == 0 && Cancelled(cancel)) {
            return false;
        }
        const AddressEntry &entry = entries_[i];
        // A nameless entry stays in entries_, where Entries() shows it, but no lookup leads to it.
        if (entry.name.empty()) {
            continue;
        }
        for (const std::string &address : entry.addresses) {
            // emplace keeps an existing key, so of several entries with one address the first
            // wins; words_ below works the same way.
            addresses_.emplace(address, i);
        }
        for (const std::string &number : entry.numbers) {
            // What PhoneNumbers does not accept as a number, such as a user name, is kept as a
            // word and matched exactly as written.
            if (!numbers_.Add(number, i)) {
                words_.emplace(number, i);
            }
        }
        for (const std::string &prefix : entry.prefixes) {
            prefixes_.Add(prefix, i);
        }
    }
    return true;
}

// The pointer returned leads into entries_, so it holds only until the book is destroyed or
// assigned anew.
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
    // Prefixes are asked last, so an entry for the whole number wins over one whose prefix merely
    // covers it. No match is again PhoneNumbers::kNone, which must not be used as a position.
    const std::size_t prefixed = prefixes_.Find(number);
    return prefixed == PhoneNumbers::kNone ? nullptr : &entries_[prefixed];
}

}  // namespace tolvane::contacts
