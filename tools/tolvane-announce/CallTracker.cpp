#include "CallTracker.h"

#include <algorithm>
#include <iterator>

namespace tolvane::announce {

std::string CallTracker::Key(const std::string &source, const std::string &id)
{
    // No source name holds a NUL.
    std::string key = source;
    key += '\0';
    return key + id;
}

RingChange CallTracker::After(const Calls::const_iterator &announcedBefore,
                              bool ringingBefore) const
{
    RingChange change;
    if (calls_.empty()) {
        change.kind = ringingBefore ? RingChange::Kind::kStop : RingChange::Kind::kNone;
        return change;
    }
    if (ringingBefore && std::prev(calls_.end()) == announcedBefore) {
        return change;
    }
    change.kind = ringingBefore ? RingChange::Kind::kSwitch : RingChange::Kind::kStart;
    change.call = calls_.back();
    return change;
}

void CallTracker::Forget(Calls::iterator call)
{
    byKey_.erase(Key(call->source, call->id));
    calls_.erase(call);
}

RingChange CallTracker::Incoming(const RingingCall &call, RingingCall *forgotten)
{
    const bool ringing = !calls_.empty();
    const Calls::const_iterator before = ringing ? std::prev(calls_.end()) : calls_.end();
    const std::string key = Key(call.source, call.id);
    if (byKey_.count(key) != 0 || expired_.count(key) != 0) {
        return {};
    }
    if (limit_ == 0) {
        return {};
    }
    bool announcedForgotten = false;
    if (calls_.size() >= limit_) {
        announcedForgotten = std::prev(calls_.end()) == calls_.begin();
        if (forgotten != nullptr) {
            *forgotten = calls_.front();
        }
        Forget(calls_.begin());
    }
    calls_.push_back(call);
    byKey_.emplace(key, std::prev(calls_.end()));
    // The announced call cannot have been the one forgotten unless it was
    // the only one; then the new one takes its place.
    return After(announcedForgotten ? calls_.end() : before, ringing);
}

RingChange CallTracker::Ended(const std::string &source, const std::string &id)
{
    const std::string key = Key(source, id);
    if (expired_.erase(key) != 0) {
        expiredOrder_.remove(key);
    }
    const auto found = byKey_.find(key);
    if (found == byKey_.end()) {
        return {};
    }
    const Calls::const_iterator before = std::prev(calls_.end());
    const bool wasAnnounced = found->second == before;
    Forget(found->second);
    return After(wasAnnounced ? calls_.end() : before, true);
}

RingChange CallTracker::Lost(const std::string &source)
{
    if (calls_.empty()) {
        return {};
    }
    const Calls::const_iterator before = std::prev(calls_.end());
    bool announcedLost = false;
    for (auto call = calls_.begin(); call != calls_.end();) {
        const auto next = std::next(call);
        if (call->source == source) {
            announcedLost = announcedLost || call == before;
            Forget(call);
        }
        call = next;
    }
    return After(announcedLost ? calls_.end() : before, true);
}

RingChange CallTracker::Expire(std::chrono::steady_clock::time_point before,
                               std::vector<RingingCall> &expired)
{
    if (calls_.empty()) {
        return {};
    }
    const Calls::const_iterator announced = std::prev(calls_.end());
    bool announcedExpired = false;
    for (auto call = calls_.begin(); call != calls_.end();) {
        const auto next = std::next(call);
        if (call->since < before) {
            announcedExpired = announcedExpired || call == announced;
            const std::string key = Key(call->source, call->id);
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
    return After(announcedExpired ? calls_.end() : announced, true);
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
        if (call->number == number) {
            return &*call;
        }
    }
    return nullptr;
}

}  // namespace tolvane::announce
