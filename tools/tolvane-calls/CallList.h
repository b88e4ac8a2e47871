// What tolvane-calls reads and prints: the calls of a log and of its
// rotated older file, newest first, and the table they make.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CallRecord.h"

namespace tolvane::calls {

struct ListedCall {
    calllog::CallRecord record;
    std::int64_t began = 0;  // seconds since the epoch
};

// Reads the log at `path` and its rotated file, adding their calls to
// `calls` newest first (by when they began).  Both files are read under
// the writers' lock, so a rotation never leaves one out.  A line that is no record is skipped with
// one warning in `warnings` naming the file and the line; a file that is missing adds nothing.
// False with the reason in `error` when a file that is there cannot be read.
bool ReadCalls(const std::string &path, std::vector<ListedCall> &calls,
               std::vector<std::string> &warnings, std::string &error);

// The table of `calls`: a heading and one row for each (time, line, caller,
// number, how it ended, announced xN).  With `terminal`, columns are padded
// to their widths and the missed calls coloured (`colour`); otherwise the
// fields are separated by tabs.  Every field has its controls escaped (a
// record is anyone's text).  Times are the local times of the zone the
// program runs in (TZ), whatever zone recorded them; one the clocks show
// twice carries its offset (see LocalMinute).
std::string FormatTable(const std::vector<ListedCall> &calls, bool terminal, bool colour);

// How an outcome reads in the table.
std::string OutcomeText(const std::string &outcome);

// Whether a call counts as missed: not answered here and not blocked (given
// up, lost, or rung unannounced in the quiet hours).  A blocked call is the
// user's own choice, never one missed.
bool Missed(const calllog::CallRecord &record);

}  // namespace tolvane::calls
