// Matching a caller's number against the numbers of an address book,
// whatever form either is written in.
//
// Every number is read against a default region (ISO 3166 code, "DE"): the
// country a number written in national form belongs to.  Two numbers match
// when they are the same number (country code and national number), or when
// one of them carries no country code and their national numbers are the
// same.  A short number (an extension such as "201", or a number that is
// only dialable locally) matches only the same digits.  Spaces, dashes,
// dots, brackets and slashes never matter.  Without a region, numbers in
// national form match only the same digits.
//
// The numbers are indexed as they are added, so Find does not scan.  Where
// the build has no phone-number library (the Windows build) numbers match
// only as written, separators aside: see NumberMatching().
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

namespace tolvane::contacts {

// Two lines for --help (joined by a line feed, none at the end): how this
// build matches numbers.
const char *NumberMatching();

// The --help lines of --region, for a help text whose descriptions start
// in column 24.
const char *RegionOptionHelp();

// Whether `region` is a region the matcher knows ("DE", "US"; upper case).
// Every region is known to the build without the library.
bool IsKnownRegion(const std::string &region);

// The region of the user's locale: the territory of the first of LC_ALL,
// LC_TELEPHONE and LANG that is set and not empty ("de_DE.UTF-8" gives
// "DE"), when it is a known region.  Empty otherwise ("C", "POSIX",
// "C.UTF-8", an unknown territory).  `getenv` is the environment to read.
std::string RegionFromLocale(const char *(*getenv)(const char *));
std::string RegionFromLocale();

// The value of a --region option: `text` in upper case when it is a known
// region; false with a one-line reason in `error` otherwise.
bool ParseRegion(const std::string &text, std::string &region, std::string &error);

class PhoneNumbers {
public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // `region`: as for IsKnownRegion, or empty for none.
    explicit PhoneNumbers(std::string region = std::string());

    const std::string &Region() const { return region_; }

    // Indexes `number` (a number as written, or a tel: URI) as one of entry
    // `entry`'s.  An entry added earlier keeps a number that a later one
    // gives too.  False when `number` is no phone number (empty, letters).
    bool Add(const std::string &number, std::size_t entry);

    // The entry whose number matches `caller` (a number as written, a tel:
    // URI), or kNone.  Where several entries of different countries match
    // by national number alone, none is chosen.
    std::size_t Find(const std::string &caller) const;

    std::size_t Size() const { return added_; }

    // `number` in international form ("+493012345678") when it is one whose
    // country is known (written with it, or read against the region);
    // empty otherwise (a short number, letters, an extension).
    std::string International(const std::string &number) const;

private:
    // What a number's form says, made once for each number.
    struct Key {
        enum class Kind {
            kNone,  // no phone number
            kFull,  // with a country code: `full` is "+CC NSN", `national` the NSN
            kBare,  // without one, or short: `national` holds its digits
        } kind = Kind::kNone;
        std::string full;
        std::string national;
        bool nationalMatches = false;  // whether a match by national number may use it
    };
    Key KeyOf(const std::string &number) const;
    // `number` without "tel:", the URI's parameters and visual separators.
    static std::string Compact(const std::string &number);

    // The first entry that gave a key; `number` (a hash of the number's full
    // form) tells the same number given again (kept quietly) from another one
    // (the key is then ambiguous).  A hash, not the form itself: a book of
    // many thousands of cards keeps a slot for each of its numbers' keys.
    struct Slot {
        std::size_t entry = kNone;
        std::size_t number = 0;
        bool ambiguous = false;
    };
    using Index = std::unordered_map<std::string, Slot>;
    static void Put(Index &index, const std::string &key, const std::string &number,
                    std::size_t entry);
    static std::size_t Get(const Index &index, const std::string &key);

    std::string region_;
    std::size_t added_ = 0;
    Index full_;          // "+CC NSN" of the numbers with a country code
    Index bare_;          // the digits of the numbers without one, short numbers included
    Index bareNational_;  // the same for those a national-number match may use
    Index national_;      // the NSN of the numbers with a country code that it may use

    friend class NumberPrefixes;  // which reads numbers the same way
};

}  // namespace tolvane::contacts
