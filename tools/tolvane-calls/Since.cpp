/*
 * Turns the WHEN of --since into seconds since the epoch. ParseSince tries the words today and
 * yesterday, then a local time, then an RFC 3339 time, and last a time ago, which Ago adds up and
 * which is taken off `now`. The first form that fits wins; if none does, one message names them
 * all.
 */
#include "Since.h"

#include <ctime>

#include "CallTime.h"
#include "SystemText.h"

namespace tolvane::calls {
namespace {

// Adds up pairs of number and unit: "1d12h" is 86400 + 43200 = 129600. A `number` of -1 means that
// no digits are pending, which refuses a unit without a number ("h", "2hh") and, at the end, a
// number without a unit ("1d12").
bool Ago(const std::string &when, std::int64_t &seconds)
{
    seconds = 0;
    std::int64_t number = -1;
    for (const char c : when) {
        if (c >= '0' && c <= '9') {
            number = (number < 0 ? 0 : number) * 10 + (c - '0');
            // Checked after every digit, whatever the unit, so `number` cannot overflow however
            // many digits follow.
            if (number > 100000000) {
                return false;  // more than three years of seconds
            }
            continue;
        }
        std::int64_t unit = 0;
        switch (c) {
            case 's':
                unit = 1;
                break;
            case 'm':
                unit = 60;
                break;
            case 'h':
                unit = 3600;
                break;
            case 'd':
                unit = 86400;
                break;
            case 'w':
                unit = 7 * 86400;
                break;
            default:
                return false;
        }
        if (number < 0) {
            return false;
        }
        seconds += number * unit;
        number = -1;
    }
    return !when.empty() && number < 0;
}

}  // namespace

bool ParseSince(const std::string &when, std::int64_t now, std::int64_t &since, std::string &error)
{
    if (when == "today" || when == "yesterday") {
        int year = 0, month = 0, day = 0;
        calllog::LocalDate(static_cast<std::time_t>(now), year, month, day);
        std::int64_t today = 0;
        if (calllog::LocalDayStart(year, month, day, today)) {
            if (when == "today") {
                since = today;
                return true;
            }
            // Noon of the day before, whose midnight begins yesterday
            // whatever the clocks did in between.
            calllog::LocalDate(static_cast<std::time_t>(today - 12 * 3600), year, month, day);
            // Taking 24 hours off midnight would go wrong after a day of 23 hours: it lands at
            // 23:00 two dates back. Noon leaves a margin on both sides.
            if (calllog::LocalDayStart(year, month, day, since)) {
                return true;
            }
        }
    } else if (calllog::ParseLocalTime(when, since) || calllog::ParseRfc3339(when, since)) {
        return true;
    } else {
        std::int64_t ago = 0;
        if (Ago(when, ago)) {
            since = now - ago;
            return true;
        }
    }
    error =
        "--since takes a date (2026-12-24), a local time (2026-12-24 08:00), today, "
        "yesterday or a time ago (2h, 30m, 1d), not '" +
        support::PrintableSystemText(when) + "'";
    return false;
}

}  // namespace tolvane::calls
