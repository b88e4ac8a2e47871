/*
 * Finds the longest stored prefix of a number by hash lookups on ever shorter beginnings, not by a
 * scan of the prefixes. Add files each prefix as written and, where International can place it, in
 * international form too; Find tries the international index first, then the written one.
 */
#include "NumberPrefixes.h"

#include <algorithm>
#include <utility>

namespace tolvane::contacts {
namespace {

// Longer than any number written with its separators: not looked at.
constexpr std::size_t kLongestNumber = 256;

bool HasDigit(const std::string &text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

NumberPrefixes::NumberPrefixes(std::string region) : region_(std::move(region)) {}

bool NumberPrefixes::Add(const std::string &prefix, std::size_t entry)
{
    if (prefix.size() > kLongestNumber) {
        return false;
    }
    const std::string compact = PhoneNumbers::Compact(prefix);
    // Refuses the empty text too, so International gets at least one character.
    if (!HasDigit(compact)) {
        return false;
    }
    const std::string international = International(compact, true);
    if (!international.empty()) {
        international_.emplace(international, entry);
        // One bound serves both indexes: no stored key is longer, so Longest need not try longer
        // beginnings.
        longest_ = std::max(longest_, international.size());
    }
    written_.emplace(compact, entry);
    longest_ = std::max(longest_, compact.size());
    ++added_;
    return true;
}

std::size_t NumberPrefixes::Longest(const Index &index, const std::string &form,
                                    std::size_t longest)
{
    // With "+49" and "+4970" stored, "+49701" is first cut to five characters and finds "+4970"
    // before the shorter prefix is tried.
    for (std::size_t length = std::min(form.size(), longest); length > 0; --length) {
        const auto found = index.find(form.substr(0, length));
        if (found != index.end()) {
            return found->second;
        }
    }
    return PhoneNumbers::kNone;
}

std::size_t NumberPrefixes::Find(const std::string &caller) const
{
    if (added_ == 0 || caller.size() > kLongestNumber) {
        return PhoneNumbers::kNone;
    }
    const std::string compact = PhoneNumbers::Compact(caller);
    if (compact.empty()) {
        return PhoneNumbers::kNone;
    }
    const std::string international = International(compact, false);
    if (!international.empty()) {
        const std::size_t found = Longest(international_, international, longest_);
        if (found != PhoneNumbers::kNone) {
            return found;
        }
    }
    return Longest(written_, compact, longest_);
}

}  // namespace tolvane::contacts
