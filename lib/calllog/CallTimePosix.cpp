// Local time on POSIX: localtime_r and the zone's own offset.
#include "CallTime.h"

namespace tolvane::calllog {

bool LocalTime(std::time_t when, std::tm &local, long &offset)
{
    // localtime_r need not read the zone again: ask for it, so that a
    // changed zone is followed by a program that runs for long.
    tzset();
    if (localtime_r(&when, &local) == nullptr) {
        return false;
    }
    offset = local.tm_gmtoff;
    return true;
}

}  // namespace tolvane::calllog
