// Local time on Windows: localtime_s, and the offset as the difference
// between the local time read as UTC and the time itself.
#include "CallTime.h"

namespace tolvane::calllog {

bool LocalTime(std::time_t when, std::tm &local, long &offset)
{
    if (localtime_s(&local, &when) != 0) {
        return false;
    }
    std::tm copy = local;
    const std::time_t asUtc = _mkgmtime(&copy);
    offset = asUtc == static_cast<std::time_t>(-1) ? 0 : static_cast<long>(asUtc - when);
    return true;
}

}  // namespace tolvane::calllog
