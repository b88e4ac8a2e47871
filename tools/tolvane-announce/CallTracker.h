// Which calls ring, and which one the plug-in announces: the newest ringing
// incoming call of any source that is to be spoken.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "CallSource.h"

namespace tolvane::announce {

struct RingingCall {
    std::string source;       // the call source that reported it (CallSource::Name())
    std::string id;           // the call's id within its source
    std::string number;       // UTF-8, handed to SetCallState
    std::string description;  // UTF-8, the lookup's answer; empty for none
    std::string note;         // where the answer came from: "contacts, line 3", "display name"
    bool withheld = false;    // the caller withheld the number: no answer, note "withheld"
    std::string line;         // the line called (see IncomingCall), for the call log
    std::string label;        // the line's own name; empty for none
    std::vector<std::string> categories;  // the card's CATEGORIES, when named from one
    // The call policy (see CallPolicy.h): on a labelled line, what the
    // lookup answers instead of `description` ("Alice, for Support"); and
    // whether the call is spoken.  A blocked call never is, a quiet one not
    // unless it rings through; calls not spoken are tracked, never announced.
    std::string said;
    bool blocked = false;
    bool ringsThrough = false;
    bool spoken = true;
    std::chrono::steady_clock::time_point since;  // when it was first reported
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

// The incoming calls that ring, oldest first, at most a fixed number: a
// call past the limit forgets the oldest.  The newest that is spoken is the
// one announced; the ring stops when the last such one is answered or ends,
// or when it has rung past the ceiling (Expire).  The tracker remembers which
// call it told the host to announce, so every change is told once: calls
// that ring unspoken change nothing the host does.  A call is found by its
// source and id without a search.  Not thread-safe: the host keeps it under
// its own lock.
class CallTracker {
public:
    static constexpr std::size_t kDefaultLimit = 100;
    explicit CallTracker(std::size_t limit = kDefaultLimit) : limit_(limit) {}

    // A call rings.  A second report of a known call changes nothing, nor
    // does a report of a call that has rung past the ceiling before.  When
    // the limit is reached the oldest call is forgotten and `forgotten` (if
    // given) names it.
    RingChange Incoming(const RingingCall &call, RingingCall *forgotten = nullptr);
    // The call was answered or has ended; unknown calls change nothing.
    RingChange Ended(const std::string &source, const std::string &id);
    // Every call of `source` is forgotten (its connection is gone).
    RingChange Lost(const std::string &source);
    // Every call reported before `before` is ended, oldest first, each
    // added to `expired`; they are not rung again when reported again (the
    // last `Limit()` of them are remembered until they end).
    RingChange Expire(std::chrono::steady_clock::time_point before,
                      std::vector<RingingCall> &expired);
    // When the oldest call that rings was reported; false when none rings.
    bool Oldest(std::chrono::steady_clock::time_point &since) const;

    // Decides again for every call whether it is spoken (the quiet began or
    // ended, the block file changed): `decide` sets `spoken` (and whatever
    // else it decides on) for each.
    RingChange Reconsider(const std::function<void(RingingCall &)> &decide);

    // The call announced now: the newest that is spoken; null when none.
    const RingingCall *Newest() const;
    // The newest spoken ringing call whose number is `number`; null when none.
    const RingingCall *FindByNumber(const std::string &number) const;
    std::size_t Size() const { return calls_.size(); }
    std::size_t Limit() const { return limit_; }

private:
    using Calls = std::list<RingingCall>;
    Calls::const_iterator Announced() const;
    // What the host does now that the calls have changed, and the call it
    // announces from now on noted.
    RingChange Settle();
    void Forget(Calls::iterator call);

    std::size_t limit_;
    Calls calls_;
    std::unordered_map<std::string, Calls::iterator> byKey_;
    // The key of the call the host was last told to announce; empty while
    // none is (no key is empty).
    std::string announced_;
    // The calls ended by Expire that have not ended by themselves since,
    // oldest first.
    std::list<std::string> expiredOrder_;
    std::unordered_set<std::string> expired_;
};

}  // namespace tolvane::announce
