// Number prefixes ("0900", "+44 70"): whether a caller's number begins with
// one, whatever the form of either, as PhoneNumbers matches whole numbers.
//
// A prefix written with its country code (+44 70, 0044 70), or in national
// form with the region's trunk prefix (0900 for DE: +49 900), stands for
// the numbers of that country that begin so, in any form; any other prefix
// (and every prefix where the build has no phone-number library) matches
// the numbers written with those digits first.  Spaces, dashes, dots,
// brackets and slashes never matter.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

#include "PhoneNumbers.h"

namespace tolvane::contacts {

class NumberPrefixes {
public:
    explicit NumberPrefixes(std::string region = std::string());

    // Indexes `prefix` as entry `entry`'s; an entry added earlier keeps a
    // prefix that a later one gives too.  False when it holds no digit.
    bool Add(const std::string &prefix, std::size_t entry);

    // The entry whose prefix begins `caller` (the longest such prefix), or
    // PhoneNumbers::kNone.
    std::size_t Find(const std::string &caller) const;

    std::size_t Size() const { return added_; }

private:
    using Index = std::unordered_map<std::string, std::size_t>;
    // `compact` (PhoneNumbers::Compact) in international form, "+4930",
    // when its country is known; empty otherwise.  `prefix`: it is the
    // beginning of a number, not a whole one.  NumberPrefixesLibrary.cpp,
    // NumberPrefixesExact.cpp.
    std::string International(const std::string &compact, bool prefix) const;
    static std::size_t Longest(const Index &index, const std::string &form, std::size_t longest);

    std::string region_;
    std::size_t added_ = 0;
    Index international_;  // by international form
    Index written_;        // by the digits as written
    std::size_t longest_ = 0;
};

}  // namespace tolvane::contacts
