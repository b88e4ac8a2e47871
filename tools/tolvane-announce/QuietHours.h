// Quiet hours: the times of day when calls are followed and shown but not
// spoken (--quiet-hours HH:MM-HH:MM, local time, following daylight saving
// time), and the quiet asked for from outside (SIGUSR1 quiets, SIGUSR2
// wakes; see QuietSignals.h).
#pragma once

#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace tolvane::announce {

// A range of the day in minutes since midnight: `from` included, `to` not
// (1440 for 24:00).  One whose end comes before its start crosses midnight.
struct QuietRange {
    int from = 0;
    int to = 0;
};

// Reads "HH:MM-HH:MM" (22:00-07:00; 24:00 ends a day).  False with a
// one-line reason in `error`.
bool ParseQuietRange(const std::string &text, QuietRange &range, std::string &error);

class QuietHours {
public:
    void Add(const QuietRange &range) { ranges_.push_back(range); }
    bool Empty() const { return ranges_.empty(); }
    // Whether local time at `when` lies in one of the ranges.
    bool Contains(std::time_t when) const;
    // The first minute from `when` on that lies outside every range;
    // `never` when there is none within the next two days.
    std::time_t EndAfter(std::time_t when, std::time_t never) const;
    // "22:00-07:00, 12:30-13:30"
    std::string Text() const;

private:
    std::vector<QuietRange> ranges_;
};

// Whether calls are spoken now, and why not.  Any thread.
class Quiet {
public:
    enum class State {
        kAwake,
        kHours,    // in the quiet hours
        kOutside,  // quieted from outside
    };

    explicit Quiet(QuietHours hours) : hours_(std::move(hours)) {}

    State Now(std::time_t now) const;
    // Quiet until woken.
    void QuietNow();
    // Ends the quiet asked for from outside; in the quiet hours, wakes until
    // they end.
    void WakeNow(std::time_t now);

    // The line that shows the state: "quiet hours 22:00-07:00 (local
    // time): quiet now", "awake (SIGUSR2): calls are announced".
    std::string StateLine(std::time_t now, const char *cause) const;
    // Why a call is not spoken: "in the quiet hours 22:00-07:00", "quieted
    // from outside".
    std::string Why(State state) const;

    const QuietHours &Hours() const { return hours_; }

private:
    const QuietHours hours_;
    mutable std::mutex lock_;
    bool quieted_ = false;        // guarded by lock_
    std::time_t awakeUntil_ = 0;  // guarded by lock_: woken in the quiet hours until then
};

}  // namespace tolvane::announce
