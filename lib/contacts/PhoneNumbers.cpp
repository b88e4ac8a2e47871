/*
 * Matches phone numbers through four hash indexes, keyed by the forms KeyOf makes of a number. Add
 * files a number with a country code under its full form and one without under its digits, and
 * each under its national number too where that may be used. Find looks for the caller's own kind
 * of form first, then crosses over to the national index of the other kind. The region helpers
 * give the country code the constructor takes, in capitals, or none.
 */
#include "PhoneNumbers.h"

#include <cstdlib>
#include <functional>
#include <string_view>
#include <utility>

#include "Strings.h"

namespace tolvane::contacts {
namespace {

bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "de_DE.UTF-8@euro" gives "DE"; empty without a two-letter territory.
std::string TerritoryOf(const std::string &locale)
{
    const std::size_t underscore = locale.find('_');
    if (underscore == std::string::npos) {
        return {};
    }
    const std::size_t end = locale.find_first_of(".@", underscore + 1);
    // In "de_DE.UTF-8" the underscore is at 2 and the dot at 5, so two characters from 3 on give
    // "DE". Without a dot or at sign, the rest of the text is taken.
    const std::string territory =
        locale.substr(underscore + 1, end == std::string::npos ? end : end - underscore - 1);
    if (territory.size() != 2 || !IsLetter(territory[0]) || !IsLetter(territory[1])) {
        return {};
    }
    return {support::AsciiUpper(territory[0]), support::AsciiUpper(territory[1])};
}

const char *Environment(const char *name)
{
    return std::getenv(name);
}

}  // namespace

std::string RegionFromLocale(const char *(*getenv)(const char *))
{
    for (const char *name : {"LC_ALL", "LC_TELEPHONE", "LANG"}) {
        const char *value = getenv(name);
        if (value != nullptr && *value != '\0') {
            const std::string region = TerritoryOf(value);
            // The first variable with a value decides, even when it names no region: LC_ALL=C
            // gives an empty region although LANG says de_DE.
            return IsKnownRegion(region) && !region.empty() ? region : std::string();
        }
    }
    return {};
}

std::string RegionFromLocale()
{
    return RegionFromLocale(Environment);
}

namespace {

// Longer than any number written with its separators, extension and tel:
// parameters: not looked at, so a stranger's megabyte costs nothing.
constexpr std::size_t kLongestNumber = 256;

}  // namespace

std::string PhoneNumbers::Compact(const std::string &number)
{
    std::string text = number;
    // "TEL:+49-30-123;x=1" loses its first four characters, then all from the semicolon on,
    // leaving "+49-30-123". Without a semicolon, find gives npos and the whole rest stays.
    if (text.size() >= 4 && support::AsciiUpper(text[0]) == 'T' &&
        support::AsciiUpper(text[1]) == 'E' && support::AsciiUpper(text[2]) == 'L' &&
        text[3] == ':') {
        text = text.substr(4);
        text = text.substr(0, text.find(';'));
    }
    std::string compact;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // In UTF-8 this space is two bytes, so both must go together; a C2 byte before anything
        // else is kept as part of the text.
        if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
            ++i;  // a no-break space
        } else if (std::string_view(" \t-.()/[]").find(c) == std::string_view::npos) {
            compact += c;
        }
    }
    return compact;
}

const char *RegionOptionHelp()
{
    return "  --region CC          the country of numbers written without a country\n"
           "                       code (ISO 3166: DE, US; default: the locale's, from\n"
           "                       LC_ALL, LC_TELEPHONE or LANG)\n";
}

bool ParseRegion(const std::string &text, std::string &region, std::string &error)
{
    const std::string upper = support::AsciiUppered(text);
    // The letter tests are needed beside IsKnownRegion: the build without the library knows every
    // region, and would let "12" through.
    if (upper.size() != 2 || !IsLetter(upper[0]) || !IsLetter(upper[1]) || !IsKnownRegion(upper)) {
        error =
            "--region needs a country's two-letter code (ISO 3166) such as DE, not '" + text + "'";
        return false;
    }
    region = upper;
    return true;
}

PhoneNumbers::PhoneNumbers(std::string region) : region_(std::move(region)) {}

void PhoneNumbers::Put(Index &index, const std::string &key, const std::string &number,
                       std::size_t entry)
{
    const std::size_t hash = std::hash<std::string>()(number);
    const auto inserted = index.emplace(key, Slot{entry, hash, false});
    // emplace leaves an existing slot as it is, so the first entry keeps the key. The same hash
    // means the same number again; another one marks the key ambiguous, and nothing clears that
    // mark later. If +49 and +43 numbers share the national number 5512345, that key becomes
    // ambiguous in national_, while each number keeps its own key in full_.
    if (!inserted.second && inserted.first->second.number != hash) {
        inserted.first->second.ambiguous = true;
    }
}

std::size_t PhoneNumbers::Get(const Index &index, const std::string &key)
{
    const auto found = index.find(key);
    // An ambiguous key answers like a missing one, so the caller is never given a name picked from
    // several candidates.
    return found == index.end() || found->second.ambiguous ? kNone : found->second.entry;
}

bool PhoneNumbers::Add(const std::string &number, std::size_t entry)
{
    if (number.size() > kLongestNumber) {
        return false;
    }
    const Key key = KeyOf(number);
    switch (key.kind) {
        case Key::Kind::kNone:
            return false;
        case Key::Kind::kFull:
            // One number has one full form: a second entry with it is a
            // duplicate, not an ambiguity.
            Put(full_, key.full, key.full, entry);
            // The full form goes along as the number, which lets Put tell a repeated number from
            // another country's with the same national number.
            if (key.nationalMatches) {
                Put(national_, key.national, key.full, entry);
            }
            break;
        case Key::Kind::kBare:
            // Key and number are the same text here, so a repeat never makes the key ambiguous and
            // the first entry wins.
            Put(bare_, key.national, key.national, entry);
            if (key.nationalMatches) {
                Put(bareNational_, key.national, key.national, entry);
            }
            break;
    }
    // Counts the numbers accepted, so one given twice counts twice.
    ++added_;
    return true;
}

std::string PhoneNumbers::International(const std::string &number) const
{
    if (number.size() > kLongestNumber) {
        return {};
    }
    const Key key = KeyOf(number);
    if (key.kind == Key::Kind::kFull && key.full.find(';') == std::string::npos) {
        // Drops the space after the country code: "+49 3012345678" becomes "+493012345678".
        const std::size_t space = key.full.find(' ');
        return key.full.substr(0, space) + key.full.substr(space + 1);
    }
    // The size test keeps a lone "+" from passing as a number.
    if (key.kind == Key::Kind::kBare && key.national.size() > 1 && key.national[0] == '+') {
        return key.national;  // as written, where the build cannot read numbers
    }
    return {};
}

std::size_t PhoneNumbers::Find(const std::string &caller) const
{
    if (caller.size() > kLongestNumber) {
        return kNone;  // no phone number, whatever a caller sends
    }
    const Key key = KeyOf(caller);
    switch (key.kind) {
        case Key::Kind::kNone:
            return kNone;
        case Key::Kind::kFull: {
            // A miss here may still be a book number written without its country code, so the
            // caller's national number is then looked up among those.
            const std::size_t exact = Get(full_, key.full);
            if (exact != kNone || !key.nationalMatches) {
                return exact;
            }
            return Get(bareNational_, key.national);
        }
        case Key::Kind::kBare: {
            // The other way round: a caller without a country code may match a number stored with
            // one, unless numbers of several countries share that national number.
            const std::size_t same = Get(bare_, key.national);
            if (same != kNone || !key.nationalMatches) {
                return same;
            }
            return Get(national_, key.national);
        }
    }
    return kNone;
}

}  // namespace tolvane::contacts
