// The matcher's number forms through libphonenumber.
#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

#include "PhoneNumbers.h"

namespace tolvane::contacts {
namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

const PhoneNumberUtil &Util()
{
    return *PhoneNumberUtil::GetInstance();
}

// Empty text gives false, so true means at least one digit.
bool AllDigits(const std::string &text)
{
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return !text.empty();
}

}  // namespace

const char *NumberMatching()
{
    return "Numbers match whatever their form (national, international, tel: URI);\n"
           "those written without a country code are read as the --region's.";
}

bool IsKnownRegion(const std::string &region)
{
    // An empty region is accepted as none given; the library answers 0 for a region it does not
    // know.
    return region.empty() || Util().GetCountryCodeForRegion(region) != 0;
}

PhoneNumbers::Key PhoneNumbers::KeyOf(const std::string &number) const
{
    Key key;
    const std::string compact = Compact(number);
    if (compact.empty()) {
        return key;
    }
    PhoneNumber parsed;
    // With no region set, "ZZ" (the library's unknown region) lets only numbers carrying their own
    // country code parse. The raw-input variant is needed because plain Parse does not fill in
    // country_code_source, which is tested below.
    const PhoneNumberUtil::ErrorType error =
        Util().ParseAndKeepRawInput(number, region_.empty() ? "ZZ" : region_, &parsed);
    if (error == PhoneNumberUtil::NO_PARSING_ERROR) {
        const bool possible =
            Util().IsPossibleNumberWithReason(parsed) == PhoneNumberUtil::IS_POSSIBLE;
        const bool writtenWithCountry =
            parsed.country_code_source() != PhoneNumber::FROM_DEFAULT_COUNTRY;
        if (!writtenWithCountry && !possible) {
            // An extension, or a number only dialable locally: as written.
            key.kind = Key::Kind::kBare;
            key.national = compact;
            Util().NormalizeDigitsOnly(&key.national);
            return key;
        }
        key.kind = Key::Kind::kFull;
        Util().GetNationalSignificantNumber(parsed, &key.national);
        if (parsed.has_extension()) {
            key.national += ";ext=" + parsed.extension();
        }
        // With region "DE", "030 123456" gives national "30123456" and full "+49 30123456".
        key.full = "+" + std::to_string(parsed.country_code()) + " " + key.national;
        // A number written with a country code gets here even when its length is not possible: it
        // keeps its full form, but nationalMatches is false.
        key.nationalMatches = possible;
        return key;
    }
    // A '+' with an unknown country code skips this branch and, not being all digits, the next one
    // too, so its key stays as constructed.
    if (error == PhoneNumberUtil::INVALID_COUNTRY_CODE_ERROR && compact[0] != '+') {
        // National form without a region to place it: its digits, which a
        // number with a country code and the same national number matches.
        key.kind = Key::Kind::kBare;
        key.national = compact;
        // Letters become keypad digits first, since the next call drops whatever is not a digit.
        Util().ConvertAlphaCharactersInNumber(&key.national);
        Util().NormalizeDigitsOnly(&key.national);
        key.nationalMatches = !key.national.empty();
        if (key.national.empty()) {
            key.kind = Key::Kind::kNone;
        }
        return key;
    }
    if (AllDigits(compact)) {
        // Too short to be parsed as a number ("1", "12"): as written.
        key.kind = Key::Kind::kBare;
        key.national = compact;
    }
    return key;
}

}  // namespace tolvane::contacts
