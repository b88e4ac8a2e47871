// The times of the call log: RFC 3339 stamps in local time with the UTC
// offset ("2026-12-25T08:01:02+01:00"), read back as seconds since the
// epoch, and the local days that --since names.  CallTimePosix.cpp and
// CallTimeWin32.cpp give the local time.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace tolvane::calllog {

// `when` as RFC 3339 in the local time zone, to the second.
std::string Rfc3339(std::time_t when);

// The seconds since the epoch of an RFC 3339 stamp ("...T08:01:02+01:00",
// "...Z", fractions of a second ignored).  False when it is none.
bool ParseRfc3339(const std::string &text, std::int64_t &seconds);

// `when` (seconds since the epoch) as the local time of the zone the
// program runs in, to the minute: "2026-10-25 01:30".  A time the clocks
// show twice (the hour they are turned back) carries its offset:
// "2026-10-25 02:30 +02:00", then "2026-10-25 02:30 +01:00".
std::string LocalMinute(std::int64_t when);

// The moment of a local time in the zone the program runs in: of a time the
// clocks show twice the first, of one they skip the time read with the
// offset before the change (02:30 on a day that goes from 02:00 to 03:00 is
// 03:30).  False for a date or time that does not exist.
bool LocalMoment(int year, int month, int day, int hour, int minute, int second,
                 std::int64_t &seconds);

// A date ("2026-12-24", from its start) or a local time without an offset
// ("2026-12-24 08:00", "2026-12-24T08:00:30") as LocalMoment reads it.
// False for anything else.
bool ParseLocalTime(const std::string &text, std::int64_t &seconds);

// The start (local midnight, or the first moment after it) of the local day
// `year`-`month`-`day`.  False for a date that does not exist.
bool LocalDayStart(int year, int month, int day, std::int64_t &seconds);

// The local calendar date of `when`.
void LocalDate(std::time_t when, int &year, int &month, int &day);

// The local time of `when` and its offset from UTC in seconds (east
// positive).  Per system.
bool LocalTime(std::time_t when, std::tm &local, long &offset);

}  // namespace tolvane::calllog
