// Desktop notifications of the calls that ring (--notify): one while a call
// rings, naming the caller, the number and the line; closed when the call
// is answered, replaced by a lasting "missed call" one when it is not.  A
// burst of calls is coalesced: after the first three missed calls, one
// lasting "N missed calls" notification, updated in place at most once a
// second, holds them all, and calls ringing in the burst get none of their
// own; at most three ringing calls are shown at once.  What waits for the
// service is bounded, and a service that does not answer within a few
// seconds is said once.
// NotifierPosix.cpp speaks to the freedesktop notification service on the
// session D-Bus through libnotify, from a thread of its own, so no caller
// ever waits for the bus; NotifierWin32.cpp has none (native builds only).
#pragma once

#include <memory>
#include <string>

#include "SourceLines.h"

namespace tolvane::announce {

// What a notification shows of a call.  Caller text is UTF-8, decoded and
// cut; the notifier escapes its controls (bidirectional ones included) as
// a printed line does, and then for the notification's markup.
struct NotifiedCall {
    std::string name;    // empty for none
    std::string number;  // empty for none
    std::string line;    // the line called (its label when it has one)
    bool withheld = false;
    std::string when;  // the time it began ringing, "08:01"
};

class Notifier {
public:
    virtual ~Notifier() = default;
    // `key` names the call among those that ring.  None of these waits for
    // the notification service.
    virtual void Ringing(const std::string &key, const NotifiedCall &call) = 0;
    virtual void Answered(const std::string &key) = 0;
    virtual void Missed(const std::string &key, const NotifiedCall &call) = 0;
    // Waits (a few seconds at most) until what was asked has reached the
    // service.
    virtual void Flush() = 0;
};

// Whether this build can notify.
bool NotificationsBuilt();

// The notifier, or null where the build has none.  A missing session bus or
// notification service is said once through `say`; the calls go on.
Notifier *OpenNotifier(const SourceLines &say);

}  // namespace tolvane::announce
