/*
 * Keeps a map from dialog id to last known state and reports how each accepted document differs
 * from it. Apply walks the listed dialogs first, updating the map as it goes, and then removes
 * those that are over or missing. Forget empties the same map and hands back an ending for each
 * dialog still in early, so that a ring already reported is matched by an end.
 */
#include "DialogTracker.h"

#include <set>

namespace tolvane::announce::watch {
namespace {

DialogChange Ending(const std::string &id, const std::string &state)
{
    DialogChange change;
    change.kind = DialogChange::Kind::kEnds;
    change.dialogId = id;
    change.state = state;
    return change;
}

}  // namespace

bool DialogTracker::Apply(const DialogInfo &info, std::vector<DialogChange> &changes)
{
    changes.clear();
    // After version 5, a 5 or a 4 is refused and a 7 accepted; the first document of a
    // subscription passes whatever its number.
    if (hasVersion_ && info.version <= version_) {
        return false;
    }
    hasVersion_ = true;
    version_ = info.version;

    std::set<std::string> listed;
    for (const Dialog &dialog : info.dialogs) {
        // Of several entries with one id the first counts. An initiator dialog is skipped before
        // it can enter listed.
        if (dialog.direction == "initiator" || !listed.insert(dialog.id).second) {
            continue;
        }
        auto known = states_.find(dialog.id);
        if (known == states_.end() && dialog.state == "terminated") {
            // Over before it was seen (a new subscription repeats the ended
            // calls for a while): nothing to tell.
            states_[dialog.id] = dialog.state;
            continue;
        }
        // Read before the assignment below, which overwrites the state that known points to. Thus
        // early to confirmed gives kEnds, while confirmed to terminated stays kOther.
        const bool wasRinging = known != states_.end() && known->second == "early";
        if (known != states_.end() && known->second == dialog.state) {
            continue;
        }
        states_[dialog.id] = dialog.state;
        DialogChange change;
        change.dialogId = dialog.id;
        change.state = dialog.state;
        change.remoteIdentity = dialog.remoteIdentity;
        change.remoteDisplay = dialog.remoteDisplay;
        change.hasRemoteDisplay = dialog.hasRemoteDisplay;
        if (dialog.state == "early") {
            change.kind = DialogChange::Kind::kRings;
        } else if (wasRinging) {
            change.kind = DialogChange::Kind::kEnds;
        }
        changes.push_back(change);
    }
    if (info.full) {
        // A full document names all current dialogs, so a known id missing from it is gone. erase
        // returns the next iterator, which keeps the loop valid.
        for (auto at = states_.begin(); at != states_.end();) {
            if (listed.count(at->first) != 0) {
                ++at;
                continue;
            }
            if (at->second == "early") {
                changes.push_back(Ending(at->first, std::string()));
            }
            at = states_.erase(at);
        }
    } else {
        // A partial document's terminated dialogs are over for good.
        for (const std::string &id : listed) {
            auto at = states_.find(id);
            if (at != states_.end() && at->second == "terminated") {
                states_.erase(at);
            }
        }
    }
    return true;
}

std::vector<DialogChange> DialogTracker::Forget()
{
    std::vector<DialogChange> changes;
    for (const auto &[id, state] : states_) {
        if (state == "early") {
            changes.push_back(Ending(id, std::string()));
        }
    }
    states_.clear();
    hasVersion_ = false;
    return changes;
}

bool DialogTracker::Ringing(const std::string &dialogId) const
{
    auto at = states_.find(dialogId);
    return at != states_.end() && at->second == "early";
}

}  // namespace tolvane::announce::watch
