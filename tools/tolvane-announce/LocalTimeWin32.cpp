/*
 * Converts with Microsoft's localtime_s, which takes the result first and returns zero on success.
 */
#include "LocalTime.h"

namespace tolvane::announce {

bool ToLocalTime(std::time_t when, std::tm &local)
{
    return localtime_s(&local, &when) == 0;
}

}  // namespace tolvane::announce
