// Which of baresip's calls ring, and which one the plug-in announces.
#pragma once

#include <string>
#include <vector>

namespace tolvane::announce {

struct RingingCall {
    std::string id;      // baresip's call id
    std::string number;  // handed to SetCallState
    std::string peerUri;
    std::string description;  // the lookup's answer (UTF-8); empty for none
    std::string source;       // where the answer came from: "contacts", "display name"
};

// What the host does to the plug-in after an event.
struct RingChange {
    enum class Kind {
        kNone,    // nothing changes
        kStart,   // SetCallState(1, call.number) then Ring(1)
        kSwitch,  // still ringing, now for call.number: SetCallState(1, ...)
        kStop,    // Ring(0)
    };
    Kind kind = Kind::kNone;
    RingingCall call;  // the call now announced, for kStart and kSwitch
};

// The incoming calls that ring, oldest first.  The newest of them is the one
// announced; the ring stops when the last one is answered or ends.  Not
// thread-safe: the host keeps it under its own lock.
class CallTracker {
public:
    // A call rings.  A second CALL_INCOMING with a known id changes nothing.
    RingChange Incoming(const RingingCall &call);
    // The call with `id` was answered or has ended; unknown ids change
    // nothing.
    RingChange Ended(const std::string &id);
    // Every call is forgotten (the connection to baresip is gone).
    RingChange Clear();

    // The newest ringing call whose number is `number`; null when none.
    const RingingCall *FindByNumber(const std::string &number) const;
    bool Ringing() const { return !calls_.empty(); }

private:
    RingChange After(const std::string &announcedBefore) const;

    std::vector<RingingCall> calls_;
};

}  // namespace tolvane::announce
