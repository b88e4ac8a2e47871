#include "LocalTime.h"

namespace tolvane::announce {

bool ToLocalTime(std::time_t when, std::tm &local)
{
    // localtime_r need not read TZ again: ask for it, so that a changed
    // zone is followed.
    tzset();
    return localtime_r(&when, &local) != nullptr;
}

}  // namespace tolvane::announce
