/*
 * Converts between seconds since the epoch and dates and times as text, taking what it knows of
 * the zone from LocalTime. Calendar arithmetic first turns a date and time into seconds as if they
 * were UTC; MomentsOf then finds the real moments at which the clocks show that time. LocalMoment
 * uses this search to choose a moment, LocalMinute to tell whether a time is ambiguous.
 * ParseRfc3339 needs no zone, as its text carries the offset. Dates and times are checked before
 * they enter the arithmetic.
 */
#include "CallTime.h"

#include <algorithm>
#include <cstdio>

namespace tolvane::calllog {
namespace {

// Days from 1970-01-01 to the proleptic Gregorian date given.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day)
{
    // Years are counted from March, which puts the leap day at the very end of a year; January and
    // February therefore belong to the year before.
    year -= month <= 2;
    // An era is 400 years, after which the calendar repeats (146097 days). Taking off 399 first
    // makes the division round down for negative years.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(year - era * 400);
    // The day of the year counted from 1 March as 0. January is month 10 in this count, so 1
    // January gives (153 * 10 + 2) / 5 + 1 - 1 = 306, the days from March to December.
    const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 0000-03-01 to 1970-01-01. For 1970-01-01 itself era is 4,
    // yoe 369 and doe 135080: 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool Digits(const std::string &text, std::size_t at, std::size_t count, int &value)
{
    // Tested first, so a text that is too short fails instead of being read past its end.
    if (at + count > text.size()) {
        return false;
    }
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

int DaysInMonth(int year, int month)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

bool ValidDate(int year, int month, int day)
{
    // The month is tested before DaysInMonth is called, which uses it as an index into its table.
    return year >= 1970 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= DaysInMonth(year, month);
}

// "+01:00" for an offset of 3600 seconds east of UTC.
std::string OffsetText(long offset)
{
    const char sign = offset < 0 ? '-' : '+';
    // Taken without the sign, so that hours and minutes both come out positive: -12600 seconds
    // give 210 minutes and "-03:30". Odd seconds of an offset are dropped.
    const int minutes = static_cast<int>(((offset < 0 ? -offset : offset) / 60) % (24 * 60));
    char text[16];
    std::snprintf(text, sizeof text, "%c%02d:%02d", sign, minutes / 60, minutes % 60);
    return text;
}

long OffsetAt(std::int64_t when)
{
    std::tm local{};
    long offset = 0;
    return LocalTime(static_cast<std::time_t>(when), local, offset) ? offset : 0;
}

// The moments whose local time is the wall clock time `wall` (seconds since
// 1970-01-01 00:00 read as if it were UTC), earliest first: one, two where
// the clocks were turned back, none where they were turned forward.  Every
// zone's offset is within a day of UTC, so the offsets in force a day before
// and after, and at, the wall time are all it can have been.
int MomentsOf(std::int64_t wall, std::int64_t (&moments)[3])
{
    int count = 0;
    // Clocks going back from +02:00 to +01:00 at 03:00 show 02:30 twice: the offsets give 00:30
    // and 01:30 UTC, and each is in force at its moment. When they go forward from 02:00 to 03:00,
    // neither candidate for 02:30 has the offset it was computed with, so none is kept.
    for (const long offset : {OffsetAt(wall - 86400), OffsetAt(wall), OffsetAt(wall + 86400)}) {
        const std::int64_t moment = wall - offset;
        bool known = false;
        for (int i = 0; i < count; ++i) {
            known = known || moments[i] == moment;
        }
        // Equal offsets give the same moment again, so it is taken once.
        if (!known && OffsetAt(moment) == offset) {
            moments[count++] = moment;
        }
    }
    // The larger offset gives the earlier moment, whatever order the offsets were tried in;
    // LocalMoment relies on the first being the earliest.
    std::sort(moments, moments + count);
    return count;
}

}  // namespace

std::string Rfc3339(std::time_t when)
{
    std::tm local{};
    long offset = 0;
    if (!LocalTime(when, local, offset)) {
        offset = 0;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text + OffsetText(offset);
}

std::string LocalMinute(std::int64_t when)
{
    std::tm local{};
    long offset = 0;
    if (!LocalTime(static_cast<std::time_t>(when), local, offset)) {
        return "?";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
    std::int64_t moments[3];
    // Adding the offset gives the wall clock time read as UTC, which is what MomentsOf expects.
    if (MomentsOf(when + offset, moments) > 1) {
        return text + (" " + OffsetText(offset));  // the hour the clocks were turned back
    }
    return text;
}

bool LocalMoment(int year, int month, int day, int hour, int minute, int second,
                 std::int64_t &seconds)
{
    if (!ValidDate(year, month, day) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59) {
        return false;
    }
    const std::int64_t wall =
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
        hour * 3600 + minute * 60 + second;
    // For 02:30 skipped by a change from +01:00 to +02:00 there is no moment, so 3600 is taken
    // off: 01:30 UTC, after the change.
    std::int64_t moments[3];
    // Skipped by the clocks: read with the offset in force before.
    seconds = MomentsOf(wall, moments) > 0 ? moments[0] : wall - OffsetAt(wall - 86400);
    return true;
}

bool ParseRfc3339(const std::string &text, std::int64_t &seconds)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Date and time take 19 characters and the zone at least one, so from the size test on the
    // fixed positions, and text[19] below, exist.
    if (!Digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' ||
        !Digits(text, 5, 2, month) || text[7] != '-' || !Digits(text, 8, 2, day) ||
        (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !Digits(text, 11, 2, hour) ||
        text[13] != ':' || !Digits(text, 14, 2, minute) || text[16] != ':' ||
        !Digits(text, 17, 2, second) || !ValidDate(year, month, day) || hour > 23 || minute > 59 ||
        second > 60) {
        return false;
    }
    std::size_t at = 19;
    if (text[at] == '.') {
        ++at;
        const std::size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            ++at;
        }
        if (at == start) {
            return false;
        }
    }
    long offset = 0;
    if (at + 1 == text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        offset = 0;
    } else {
        int offsetHours = 0, offsetMinutes = 0;
        // The length is compared first, so text[at] is read only when exactly six characters
        // remain, as in "+01:00". A stamp that ends after its fraction, or has anything behind its
        // offset, fails here.
        if (at + 6 != text.size() || (text[at] != '+' && text[at] != '-') ||
            !Digits(text, at + 1, 2, offsetHours) || text[at + 3] != ':' ||
            !Digits(text, at + 4, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59) {
            return false;
        }
        offset = (offsetHours * 60L + offsetMinutes) * 60L * (text[at] == '-' ? -1 : 1);
    }
    // The offset is taken off to reach UTC: 08:01:02+01:00 is 07:01:02. A leap second carries
    // over, so 23:59:60Z equals 00:00:00Z of the next day.
    seconds =
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
        hour * 3600 + minute * 60 + second - offset;
    return true;
}

bool LocalDayStart(int year, int month, int day, std::int64_t &seconds)
{
    // Where the clocks skip midnight, going from 00:00 to 01:00, LocalMoment's reading with the
    // old offset lands on the change itself, the first moment of that day.
    return LocalMoment(year, month, day, 0, 0, 0, seconds);
}

bool ParseLocalTime(const std::string &text, std::int64_t &seconds)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!Digits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' ||
        !Digits(text, 5, 2, month) || text[7] != '-' || !Digits(text, 8, 2, day)) {
        return false;
    }
    if (text.size() == 10) {
        return LocalDayStart(year, month, day, seconds);
    }
    // The length chooses the form: 16 characters end at the minute, 19 have seconds. Only the
    // shape is tested here; LocalMoment refuses values out of range, such as 30 February or hour
    // 24.
    if ((text.size() != 16 && text.size() != 19) || (text[10] != ' ' && text[10] != 'T') ||
        !Digits(text, 11, 2, hour) || text[13] != ':' || !Digits(text, 14, 2, minute) ||
        (text.size() == 19 && (text[16] != ':' || !Digits(text, 17, 2, second)))) {
        return false;
    }
    return LocalMoment(year, month, day, hour, minute, second, seconds);
}

void LocalDate(std::time_t when, int &year, int &month, int &day)
{
    std::tm local{};
    long offset = 0;
    LocalTime(when, local, offset);
    year = local.tm_year + 1900;
    month = local.tm_mon + 1;
    day = local.tm_mday;
}

}  // namespace tolvane::calllog
