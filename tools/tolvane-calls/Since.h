// The --since of tolvane-calls: the moment from which calls are shown.
#pragma once

#include <cstdint>
#include <string>

namespace tolvane::calls {

// `when` as seconds since the epoch, `now` being the time now: a date
// (2026-12-24, from its local midnight), a local time (2026-12-24 08:00,
// 2026-12-24T08:00:30), an RFC 3339 time with its offset
// (2026-12-24T08:00:00+01:00), "today" or "yesterday" (from local
// midnight), or a time ago: a number and a unit, s, m, h, d or w, as often
// as wanted ("2h", "90m", "1d12h").  Local means the zone the program runs
// in (TZ), whatever zone the calls were recorded in; see LocalMoment for
// the times the clocks show twice or skip.  False with a one-line reason in
// `error` otherwise.
bool ParseSince(const std::string &when, std::int64_t now, std::int64_t &since, std::string &error);

}  // namespace tolvane::calls
