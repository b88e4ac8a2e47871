/*
 * Parses ranges of the day, tells whether a moment lies in one, and finds when the quiet ends.
 * Quiet puts the requests from outside on top: being quieted wins over everything, and a wake
 * suspends the hours until awakeUntil_. Its lock covers just those two fields, as hours_ is const.
 */
#include "QuietHours.h"

#include <limits>

#include "LocalTime.h"
#include "SystemText.h"
#include "UntrustedText.h"

namespace tolvane::announce {
namespace {

// Also the value of 24:00, which may end a range but not start one.
constexpr int kDay = 24 * 60;

// "HH:MM" as minutes since midnight; -1 when it is not one.
int MinutesOf(const std::string &text)
{
    // The width is fixed: "7:00" is refused, "07:00" is taken.
    if (text.size() != 5 || text[2] != ':') {
        return -1;
    }
    for (const std::size_t i : {0, 1, 3, 4}) {
        if (text[i] < '0' || text[i] > '9') {
            return -1;
        }
    }
    const int hours = (text[0] - '0') * 10 + (text[1] - '0');
    const int minutes = (text[3] - '0') * 10 + (text[4] - '0');
    // 24:00 is the one time allowed past 23:59.
    if (minutes > 59 || hours > 24 || (hours == 24 && minutes != 0)) {
        return -1;
    }
    return hours * 60 + minutes;
}

// The reverse of MinutesOf(): 1350 gives 22:30, and 1440 gives 24:00.
std::string TextOf(int minutes)
{
    const char digits[] = {static_cast<char>('0' + minutes / 600),
                           static_cast<char>('0' + minutes / 60 % 10),
                           ':',
                           static_cast<char>('0' + minutes % 60 / 10),
                           static_cast<char>('0' + minutes % 10),
                           '\0'};
    return digits;
}

// 22:00-07:00 is 1320 to 420: 23:00 (1380) passes the first test, 06:59 (419) the second, 07:00
// (420) neither. Equal ends would cover the whole day, which is why ParseQuietRange() refuses
// them.
bool InRange(const QuietRange &range, int minute)
{
    return range.from < range.to ? minute >= range.from && minute < range.to
                                 : minute >= range.from || minute < range.to;
}

}  // namespace

bool ParseQuietRange(const std::string &text, QuietRange &range, std::string &error)
{
    const std::size_t dash = text.find('-');
    // Without a dash both ends become -1 and fail below.
    const int from = dash == std::string::npos ? -1 : MinutesOf(text.substr(0, dash));
    const int to = dash == std::string::npos ? -1 : MinutesOf(text.substr(dash + 1));
    if (from < 0 || to < 0 || from == kDay) {
        error =
            "--quiet-hours takes HH:MM-HH:MM (22:00-07:00), not " + support::PrintableText(text);
        return false;
    }
    if (from == to) {
        error = "--quiet-hours " + support::PrintableSystemText(text) +
                " is an empty range (00:00-24:00 is the whole day)";
        return false;
    }
    range = QuietRange{from, to};
    return true;
}

bool QuietHours::Contains(std::time_t when) const
{
    std::tm local{};
    // A time that cannot be converted counts as outside the quiet hours.
    if (ranges_.empty() || !ToLocalTime(when, local)) {
        return false;
    }
    const int minute = local.tm_hour * 60 + local.tm_min;
    for (const QuietRange &range : ranges_) {
        if (InRange(range, minute)) {
            return true;
        }
    }
    return false;
}

std::time_t QuietHours::EndAfter(std::time_t when, std::time_t never) const
{
    std::tm local{};
    if (!Contains(when) || !ToLocalTime(when, local)) {
        return when;
    }
    // Minute by minute in local time: a change of daylight saving time
    // moves the wall clock, not the steps.
    std::time_t at = when - local.tm_sec;
    // At most 2880 steps, so 00:00-24:00 ends in `never`. Ranges that touch run on as one, since
    // each step tests them all.
    for (int step = 0; step < 2 * kDay; ++step) {
        at += 60;
        if (!Contains(at)) {
            return at;
        }
    }
    return never;
}

std::string QuietHours::Text() const
{
    std::string text;
    for (const QuietRange &range : ranges_) {
        text += (text.empty() ? "" : ", ") + TextOf(range.from) + "-" + TextOf(range.to);
    }
    return text;
}

Quiet::State Quiet::Now(std::time_t now) const
{
    std::lock_guard<std::mutex> hold(lock_);
    // Tested first: quiet from outside holds whatever the hours say.
    if (quieted_) {
        return State::kOutside;
    }
    return now >= awakeUntil_ && hours_.Contains(now) ? State::kHours : State::kAwake;
}

void Quiet::QuietNow()
{
    std::lock_guard<std::mutex> hold(lock_);
    quieted_ = true;
    awakeUntil_ = 0;
}

void Quiet::WakeNow(std::time_t now)
{
    // Worked out before locking, so the long search does not hold up Now(). Outside the hours it
    // yields `now`, which suspends nothing.
    const std::time_t end = hours_.EndAfter(now, std::numeric_limits<std::time_t>::max());
    std::lock_guard<std::mutex> hold(lock_);
    quieted_ = false;
    awakeUntil_ = end;
}

std::string Quiet::Why(State state) const
{
    return state == State::kOutside ? "quieted from outside"
                                    : "in the quiet hours " + hours_.Text();
}

std::string Quiet::StateLine(std::time_t now, const char *cause) const
{
    const State state = Now(now);
    const std::string hours =
        hours_.Empty() ? std::string() : "quiet hours " + hours_.Text() + " (local time), ";
    // No cause means a plain status line; a cause means the state has just changed.
    if (cause == nullptr) {
        return hours + (state == State::kAwake ? "awake now" : "quiet now");
    }
    if (state == State::kOutside) {
        return std::string("quiet (") + cause + "): calls are shown, not announced, until woken";
    }
    return std::string("awake (") + cause + "): calls are announced" +
           (hours_.Empty() ? "" : " until the quiet hours begin again");
}

}  // namespace tolvane::announce
