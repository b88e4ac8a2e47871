// Number prefixes through libphonenumber.
#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

#include "NumberPrefixes.h"

namespace tolvane::contacts {
namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

}  // namespace

std::string NumberPrefixes::International(const std::string &compact, bool prefix) const
{
    const PhoneNumberUtil &util = *PhoneNumberUtil::GetInstance();
    PhoneNumber parsed;
    const bool read = util.ParseAndKeepRawInput(compact, region_.empty() ? "ZZ" : region_,
                                                &parsed) == PhoneNumberUtil::NO_PARSING_ERROR;
    const bool withCountry =
        read && parsed.country_code_source() != PhoneNumber::FROM_DEFAULT_COUNTRY;
    if (withCountry || (read && !prefix && util.IsPossibleNumber(parsed))) {
        std::string national;
        util.GetNationalSignificantNumber(parsed, &national);
        return "+" + std::to_string(parsed.country_code()) + national;
    }
    if (!prefix || region_.empty() || compact[0] == '+') {
        return {};  // a short number, or one without a region to place it: as written
    }
    // A prefix in national form: its trunk prefix gives way to the country
    // code (0900 in DE is +49 900).
    std::string trunk;
    util.GetNddPrefixForRegion(region_, true, &trunk);
    if (trunk.empty() || compact.compare(0, trunk.size(), trunk) != 0 ||
        compact.size() == trunk.size()) {
        return {};
    }
    std::string digits = compact.substr(trunk.size());
    util.NormalizeDigitsOnly(&digits);
    return "+" + std::to_string(util.GetCountryCodeForRegion(region_)) + digits;
}

}  // namespace tolvane::contacts
