// Which calls ring, and which one the plug-in announces: the newest ringing
// incoming call of any source.
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>

namespace tolvane::announce {

struct RingingCall {
    std::string source;       // the call source that reported it ("baresip", "twinkle")
    std::string id;           // the call's id within its source
    std::string number;       // UTF-8, handed to SetCallState
    std::string description;  // UTF-8, the lookup's answer; empty for none
    std::string note;         // where the answer came from: "contacts, line 3", "display name"
    bool withheld = false;    // the caller withheld the number: no answer, note "withheld"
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
// call past the limit forgets the oldest.  The newest is the one announced;
// the ring stops when the last one is answered or ends.  A call is found by
// its source and id without a search.  Not thread-safe: the host keeps it
// under its own lock.
class CallTracker {
public:
    static constexpr std::size_t kDefaultLimit = 100;
    explicit CallTracker(std::size_t limit = kDefaultLimit) : limit_(limit) {}

    // A call rings.  A second report of a known call changes nothing.  When
    // the limit is reached the oldest call is forgotten and `forgotten` (if
    // given) names it.
    RingChange Incoming(const RingingCall &call, RingingCall *forgotten = nullptr);
    // The call was answered or has ended; unknown calls change nothing.
    RingChange Ended(const std::string &source, const std::string &id);
    // Every call of `source` is forgotten (its connection is gone).
    RingChange Lost(const std::string &source);

    // The call announced now; null when none rings.
    const RingingCall *Newest() const { return calls_.empty() ? nullptr : &calls_.back(); }
    // The newest ringing call whose number is `number`; null when none.
    const RingingCall *FindByNumber(const std::string &number) const;
    std::size_t Size() const { return calls_.size(); }
    std::size_t Limit() const { return limit_; }

private:
    using Calls = std::list<RingingCall>;
    static std::string Key(const std::string &source, const std::string &id);
    RingChange After(const Calls::const_iterator &announcedBefore, bool ringingBefore) const;
    void Forget(Calls::iterator call);

    std::size_t limit_;
    Calls calls_;
    std::unordered_map<std::string, Calls::iterator> byKey_;
};

}  // namespace tolvane::announce
