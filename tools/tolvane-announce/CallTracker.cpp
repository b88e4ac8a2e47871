#include "CallTracker.h"

#include <algorithm>

namespace tolvane::announce {

RingChange CallTracker::After(const std::string &announcedBefore) const
{
    RingChange change;
    const bool before = !announcedBefore.empty();
    if (calls_.empty()) {
        change.kind = before ? RingChange::Kind::kStop : RingChange::Kind::kNone;
        return change;
    }
    if (calls_.back().id == announcedBefore) {
        return change;
    }
    change.kind = before ? RingChange::Kind::kSwitch : RingChange::Kind::kStart;
    change.call = calls_.back();
    return change;
}

RingChange CallTracker::Incoming(const RingingCall &call)
{
    const std::string before = calls_.empty() ? std::string() : calls_.back().id;
    const bool known = std::any_of(calls_.begin(), calls_.end(),
                                   [&](const RingingCall &c) { return c.id == call.id; });
    if (!known) {
        calls_.push_back(call);
    }
    return After(before);
}

RingChange CallTracker::Ended(const std::string &id)
{
    const std::string before = calls_.empty() ? std::string() : calls_.back().id;
    calls_.erase(std::remove_if(calls_.begin(), calls_.end(),
                                [&](const RingingCall &c) { return c.id == id; }),
                 calls_.end());
    return After(before);
}

RingChange CallTracker::Clear()
{
    const std::string before = calls_.empty() ? std::string() : calls_.back().id;
    calls_.clear();
    return After(before);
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
