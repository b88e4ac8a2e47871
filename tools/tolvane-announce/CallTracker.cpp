/*
 * Keeps the ringing calls in arrival order and tells the host what to do when the one to announce
 * changes. An event first changes the list, with byKey_ kept in step, and then Settle compares the
 * newest spoken call with the key in announced_ and returns the difference. With A announced, a
 * spoken B gives kSwitch to B, the end of B gives kSwitch back to A, and the end of A gives kStop.
 */
#include "CallTracker.h"

#include <algorithm>
#include <iterator>

namespace tolvane::announce {

CallTracker::Calls::const_iterator CallTracker::Announced() const
{
    for (auto call = calls_.end(); call != calls_.begin();) {
        --call;
        if (call->spoken) {
            return call;
        }
    }
    return calls_.end();
}

const RingingCall *CallTracker::Newest() const
{
    const Calls::const_iterator announced = Announced();
    return announced == calls_.end() ? nullptr : &*announced;
}

RingChange CallTracker::Settle()
{
    RingChange change;
    const Calls::const_iterator announced = Announced();
    if (announced == calls_.end()) {
        change.kind = announced_.empty() ? RingChange::Kind::kNone : RingChange::Kind::kStop;
        announced_.clear();
        return change;
    }
    std::string key = CallKey{announced->source, announced->id}.Text();
    // The key alone is compared, so new details of the call already announced cause no change.
    if (key == announced_) {
        return change;
    }
    change.kind = announced_.empty() ? RingChange::Kind::kStart : RingChange::Kind::kSwitch;
    change.call = *announced;
    announced_ = std::move(key);
    return change;
}

void CallTracker::Forget(Calls::iterator call)
{
    // The index goes first, because its key is built from the list element that is destroyed after
    // it.
    byKey_.erase(CallKey{call->source, call->id}.Text());
    calls_.erase(call);
}

RingChange CallTracker::Incoming(const RingingCall &call, RingingCall *forgotten)
{
    const std::string key = CallKey{call.source, call.id}.Text();
    if (byKey_.count(key) != 0 || expired_.count(key) != 0) {
        return {};
    }
    // With a limit of 0 the list stays empty, and taking its front below would be undefined.
    if (limit_ == 0) {
        return {};
    }
    if (calls_.size() >= limit_) {
        if (forgotten != nullptr) {
            *forgotten = calls_.front();
        }
        // This may be the announced call; Settle runs after the new one is added, so the host gets
        // one change for both.
        Forget(calls_.begin());
    }
    calls_.push_back(call);
    byKey_.emplace(key, std::prev(calls_.end()));
    return Settle();
}

RingChange CallTracker::Ended(const std::string &source, const std::string &id)
{
    const std::string key = CallKey{source, id}.Text();
    // Once the expired call has really ended, the same id may ring again.
    if (expired_.erase(key) != 0) {
        expiredOrder_.remove(key);
    }
    const auto found = byKey_.find(key);
    if (found == byKey_.end()) {
        return {};
    }
    Forget(found->second);
    return Settle();
}

RingChange CallTracker::Lost(const std::string &source)
{
    for (auto call = calls_.begin(); call != calls_.end();) {
        // Taken before Forget, which invalidates `call`.
        const auto next = std::next(call);
        if (call->source == source) {
            Forget(call);
        }
        call = next;
    }
    return Settle();
}

RingChange CallTracker::Reconsider(const std::function<void(RingingCall &)> &decide)
{
    // `decide` must leave source and id alone, as byKey_ finds the call by them.
    for (RingingCall &call : calls_) {
        decide(call);
    }
    return Settle();
}

RingChange CallTracker::Expire(std::chrono::steady_clock::time_point before,
                               std::vector<RingingCall> &expired)
{
    for (auto call = calls_.begin(); call != calls_.end();) {
        const auto next = std::next(call);
        if (call->since < before) {
            const std::string key = CallKey{call->source, call->id}.Text();
            // With a limit of 100, the 101st remembered key pushes out the oldest, which would
            // ring anew if reported again.
            if (expired_.size() >= limit_ && !expiredOrder_.empty()) {
                expired_.erase(expiredOrder_.front());
                expiredOrder_.pop_front();
            }
            if (limit_ > 0 && expired_.insert(key).second) {
                expiredOrder_.push_back(key);
            }
            expired.push_back(*call);
            Forget(call);
        }
        call = next;
    }
    return Settle();
}

bool CallTracker::Oldest(std::chrono::steady_clock::time_point &since) const
{
    // Calls are kept in the order they came to the tracker, which may
    // differ from the times they were stamped by a little.
    if (calls_.empty()) {
        return false;
    }
    since = calls_.front().since;
    for (const RingingCall &call : calls_) {
        since = std::min(since, call.since);
    }
    return true;
}

const RingingCall *CallTracker::FindByNumber(const std::string &number) const
{
    for (auto call = calls_.rbegin(); call != calls_.rend(); ++call) {
        if (call->spoken && call->number == number) {
            return &*call;
        }
    }
    return nullptr;
}

}  // namespace tolvane::announce
