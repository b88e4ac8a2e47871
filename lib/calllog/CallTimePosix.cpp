// Local time on POSIX: localtime_r and the zone's own offset.
#include "CallTime.h"

namespace tolvane::calllog {

bool LocalTime(std::time_t when, std::tm &local, long &offset)
{
    if (localtime_r(&when, &local) == nullptr) {
        return false;
    }
    offset = local.tm_gmtoff;
    return true;
}

}  // namespace tolvane::calllog
