/*
 * Checks the text of an option that takes seconds and turns it into a number.
 */
#include "Registry.h"
#include "SystemText.h"

namespace tolvane::announce {

bool TakeSeconds(const std::string &option, const std::string &value, unsigned &seconds,
                 std::string &error)
{
    const std::size_t digits = value.find_first_not_of("0123456789");
    // At most six digits are converted, so the number cannot overflow; "5s" or "1000000" becomes
    // 0, which the range check refuses.
    const unsigned long taken =
        digits == std::string::npos && value.size() <= 6 ? std::stoul(value) : 0;
    if (taken < 1 || taken > 86400) {
        error = option + " takes seconds from 1 to 86400, not '" +
                support::PrintableSystemText(value) + "'";
        return false;
    }
    seconds = static_cast<unsigned>(taken);
    return true;
}

}  // namespace tolvane::announce
