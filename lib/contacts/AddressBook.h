// An address book: the names of callers by their numbers and addresses, read
// from a vCard file (.vcf), a folder of them (as vdirsyncer keeps a CardDAV
// address book), or a file in the program's own line format (baresip's
// contacts, tolvane-call's "number,name" lines).  Which one a file is, its
// content tells: vCard begins with BEGIN:VCARD.
//
// What is read is bounded: regular files only, at most kVCardFileLimit for a
// vCard file, kUserFileLimit for a file of the line format and for each file
// of a folder, kFolderLimit for a whole folder (every file read counts),
// which may hold at most kFolderFiles files.  Hidden files and editors'
// temporary and backup files in a folder are passed over and count toward
// neither limit.  A file in UTF-16 (with its byte order mark) is read as
// the same text in UTF-8.  Paths and file names in what the book says are
// escaped (PrintableSystemText): anyone may name a file in a folder.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "NumberPrefixes.h"
#include "PhoneNumbers.h"

namespace tolvane::contacts {

constexpr std::size_t kVCardFileLimit = 64u << 20;
constexpr std::size_t kFolderLimit = 64u << 20;
constexpr std::size_t kFolderFiles = 100000;

struct AddressEntry {
    std::string name;                     // UTF-8; entries without one are not looked up
    std::vector<std::string> numbers;     // phone numbers, or user parts that are no number
    std::vector<std::string> addresses;   // whole addresses, matched as they are
    std::vector<std::string> prefixes;    // number prefixes (see NumberPrefixes)
    std::vector<std::string> categories;  // a card's CATEGORIES
    std::string file;                     // the file's name, without its folder
    int line = 0;

    // "contacts, line 19", the file's name escaped.
    std::string Where() const;
};

// A program's own format for a file that is not vCard.
struct LineFormat {
    // What the program calls such a file in messages: "contacts file".
    std::string what;
    // Parses the text.  Problems of single lines go into `problems` as
    // "LINE: what is wrong"; false with the reason in `error` when the whole
    // file is refused, as "LINE: what is wrong" too (the file's path is put
    // before it).
    std::function<bool(const std::string &text, std::vector<AddressEntry> &entries,
                       std::vector<std::string> &problems, std::string &error)>
        parse;
};

class AddressBook {
public:
    // Reads `path` into `book`, numbers read against `region` (see
    // PhoneNumbers).  False with a one-line reason in `error` when nothing
    // can be read; problems with single cards, lines or files of a folder
    // are kept in Problems().  A read that `cancel` (when given) asks to end
    // gives up soon, false with "cancelled".
    static bool Read(const std::string &path, const LineFormat &format, const std::string &region,
                     AddressBook &book, std::string &error,
                     const std::atomic<bool> *cancel = nullptr);
    // The same for the text of file `path`, read by the caller (a program
    // that reads and bounds its files itself): vCard, or the format's lines
    // (UTF-16 with its byte order mark read as UTF-8).
    static bool Parse(const std::string &text, const std::string &path, const LineFormat &format,
                      const std::string &region, AddressBook &book, std::string &error,
                      const std::atomic<bool> *cancel = nullptr);
    // A book of entries at hand.
    static AddressBook Of(std::vector<AddressEntry> entries, const std::string &region);

    const std::vector<AddressEntry> &Entries() const { return entries_; }
    // "FILE:LINE: what is wrong; card skipped" (or "; line skipped"), or
    // "FILE: what is wrong; file skipped", FILE the path of the file.
    const std::vector<std::string> &Problems() const { return problems_; }
    // "vCard file", "folder of 3 vCard files", or the format's `what`.
    const std::string &Kind() const { return kind_; }

    // The entry naming a caller: the first with `address` among its
    // addresses, else the one with a number matching `number`, else the
    // first with `number` as written among its numbers, else the one with
    // the longest prefix of `number`.  Null when none does.
    const AddressEntry *Find(const std::string &address, const std::string &number) const;

private:
    // False when cancelled.
    bool Index(const std::atomic<bool> *cancel = nullptr);

    std::vector<AddressEntry> entries_;
    std::vector<std::string> problems_;
    std::string kind_;
    PhoneNumbers numbers_;
    NumberPrefixes prefixes_;
    std::unordered_map<std::string, std::size_t> addresses_;
    std::unordered_map<std::string, std::size_t> words_;
};

}  // namespace tolvane::contacts
