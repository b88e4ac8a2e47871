// One call as the call log keeps it: one JSON object on a line of its own,
// written by tolvane-announce when the call ends and read by tolvane-calls.
#pragma once

#include <string>

namespace tolvane::calllog {

// How a call ended.  The log may hold others (a later announcer's), which
// readers show as they are.
namespace outcome {
constexpr char kAnswered[] = "answered";  // answered here (or at the watched extension)
constexpr char kGivenUp[] = "given-up";   // stopped ringing unanswered: the caller hung up
constexpr char kMissed[] = "missed";      // still unanswered when the announcer lost it
constexpr char kBlocked[] = "blocked";    // a caller of the block file, or withheld and blocked
constexpr char kQuiet[] = "quiet";        // rang unanswered in the quiet, never announced
}  // namespace outcome

struct CallRecord {
    std::string began;   // RFC 3339, local time with its UTC offset
    std::string ended;   // when it was over (hung up, given up, or lost sight of)
    std::string source;  // "baresip", "twinkle", "watch"
    std::string line;    // the line called: baresip's account, Twinkle's profile, the extension
    std::string label;   // the line's own name; empty for none
    std::string number;  // the caller's number as it came (decoded and cut); may be empty
    std::string international;  // the same in international form (+4930...); empty when none
    std::string name;           // the name announced; empty for none
    std::string nameFrom;       // "contacts.vcf, line 3", "display name", or "none"
    bool withheld = false;
    std::string outcome;  // see outcome::
    int announced = 0;    // utterances spoken for it
};

// Whether `outcome` was answered here; every other outcome is missed.
bool Answered(const CallRecord &record);

// The record as one line of JSON with its line feed.  Every control
// character (C0, DEL, C1) and the line and paragraph separators are
// escaped, so a record is always exactly one line.
std::string ToJsonLine(const CallRecord &record);

// Reads one line of the log.  False for a line that is no record (not JSON,
// not an object, a field of the wrong type, no "began" time).  Fields it does
// not know are ignored; missing ones keep their defaults.
bool FromJsonLine(const std::string &line, CallRecord &record);

}  // namespace tolvane::calllog
