// The JSON messages baresip's ctrl_tcp module sends, as far as the host
// needs them.
#pragma once

#include <string>

#include "CallSource.h"

namespace tolvane::announce::baresip {

struct Event {
    std::string type;        // "CALL_INCOMING", ...
    std::string eventClass;  // "call", "other", ...
    std::string direction;   // "incoming" or "outgoing"
    std::string id;          // the call's id
    std::string accountAor;  // the account called
    std::string peerUri;
    std::string peerDisplayName;
    bool hasPeerDisplayName = false;
    std::string param;
};

enum class EventKind {
    kIncoming,  // CALL_INCOMING: an incoming call rings
    kAnswered,  // CALL_ESTABLISHED or CALL_ANSWERED
    kClosed,    // CALL_CLOSED
    kOther,     // every other event
};

EventKind KindOf(const Event &event);

enum class ParseStatus {
    kEvent,    // `event` holds it
    kNoEvent,  // a well-formed message that is not an event (a command's response)
    kBad,      // not JSON, not an object, or an event without the fields its type needs
};

// Reads one frame's payload.  kBad with the reason in `error`.
ParseStatus ParseEvent(const std::string &payload, Event &event, std::string &error);

// The incoming call an incoming call's event tells of: the one place
// baresip's call becomes the announcer's.
IncomingCall CallFromEvent(const Event &event);

// The console line for an event: `< CALL_INCOMING sip:2015551@host "Alice"`.
std::string DescribeEvent(const Event &event);

}  // namespace tolvane::announce::baresip
