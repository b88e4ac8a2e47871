/*
 * Converts between epoch seconds, RFC 3339 stamps and local calendar dates. Formatting and
 * LocalDate take the zone from LocalTime, and LocalDayStart takes it from mktime. Parsing needs no
 * zone of the system: the stamp carries its own offset, and the rest is calendar arithmetic in
 * DaysFromCivil. Both functions that can fail set `seconds` only on success.
 */
#include "CallTime.h"

#include <cstdio>

namespace tolvane::calls {
namespace {

// Days from 1970-01-01 to the proleptic Gregorian date given.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day)
{
    // Years are counted from March, which puts the leap day last, so January and February belong
    // to the year before.
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(year - era * 400);
    // March is month 0 and February 11. (153 * m + 2) / 5 is the number of days before month m: 31
    // for April (m = 1), 61 for May.
    const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days. For 1970-01-01 the era is 4 and doe 135080, so 584388 + 135080 -
    // 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Takes exactly `count` decimal digits, no sign or blank. A text that is too short fails before it
// is indexed.
bool Digits(const std::string &text, std::size_t at, std::size_t count, int &value)
{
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
    // The month is checked before DaysInMonth uses it as an index.
    return year >= 1970 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= DaysInMonth(year, month);
}

}  // namespace

std::string Rfc3339(std::time_t when)
{
    std::tm local{};
    long offset = 0;
    if (!LocalTime(when, local, offset)) {
        offset = 0;
    }
    // The sign is split off so that -12600 seconds becomes 210 minutes and prints as -03:30,
    // without a minus in each part.
    const char sign = offset < 0 ? '-' : '+';
    const int minutes = static_cast<int>(((offset < 0 ? -offset : offset) / 60) % (24 * 60));
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, sign, minutes / 60, minutes % 60);
    return text;
}

bool ParseRfc3339(const std::string &text, std::int64_t &seconds)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Twenty characters are the 19 up to the seconds and at least one for the zone, so the fixed
    // positions below exist. Second 60, a leap second, counts as the first second of the next
    // minute.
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
        // The offset must end the text exactly. Testing the length first also covers a text that
        // stops right after its fraction, where text[at] is past the last character.
        int offsetHours = 0, offsetMinutes = 0;
        if (at + 6 != text.size() || (text[at] != '+' && text[at] != '-') ||
            !Digits(text, at + 1, 2, offsetHours) || text[at + 3] != ':' ||
            !Digits(text, at + 4, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59) {
            return false;
        }
        offset = (offsetHours * 60L + offsetMinutes) * 60L * (text[at] == '-' ? -1 : 1);
    }
    // 1970-01-01T01:00:00+01:00 gives 0 + 3600 - 3600 = 0.
    seconds =
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
        hour * 3600 + minute * 60 + second - offset;
    return true;
}

bool LocalDayStart(int year, int month, int day, std::int64_t &seconds)
{
    // mktime would turn 30 February into a day in March instead of failing.
    if (!ValidDate(year, month, day)) {
        return false;
    }
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_isdst = -1;  // whatever the zone says for that day
    const std::time_t start = std::mktime(&local);
    if (start == static_cast<std::time_t>(-1)) {
        return false;
    }
    seconds = static_cast<std::int64_t>(start);
    return true;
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

}  // namespace tolvane::calls
