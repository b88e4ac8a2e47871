// The times of the call log: RFC 3339 stamps in local time with the UTC
// offset ("2026-12-25T08:01:02+01:00"), read back as seconds since the
// epoch, and the local days that --since names.  CallTimePosix.cpp and
// CallTimeWin32.cpp give the local time.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace tolvane::calls {

// `when` as RFC 3339 in the local time zone, to the second.
std::string Rfc3339(std::time_t when);

// The seconds since the epoch of an RFC 3339 stamp ("...T08:01:02+01:00",
// "...Z", fractions of a second ignored).  False when it is none.
bool ParseRfc3339(const std::string &text, std::int64_t &seconds);

// The start (local midnight) of the local day `year`-`month`-`day`.  False
// for a date that does not exist.
bool LocalDayStart(int year, int month, int day, std::int64_t &seconds);

// The local calendar date of `when`.
void LocalDate(std::time_t when, int &year, int &month, int &day);

// The local time of `when` and its offset from UTC in seconds (east
// positive).  Per system.
bool LocalTime(std::time_t when, std::tm &local, long &offset);

}  // namespace tolvane::calls
