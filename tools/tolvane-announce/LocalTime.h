// The local time of day, in the user's time zone (TZ, else the system's),
// following its changes of daylight saving time.  LocalTimePosix.cpp and
// LocalTimeWin32.cpp ask the system's thread-safe conversion.
#pragma once

#include <ctime>

namespace tolvane::announce {

// `when` as local time; false when the system cannot convert it.
bool ToLocalTime(std::time_t when, std::tm &local);

}  // namespace tolvane::announce
