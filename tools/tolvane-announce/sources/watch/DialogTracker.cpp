/*
 * Turns successive dialog-info documents into a list of changes by comparing each one with the
 * states remembered from those before. Apply drives it: it refuses old versions, removes what a
 * full document no longer lists, then walks the dialogs and passes new states to Set. The map
 * holds the states and the list holds the same ids by age, so each insertion or removal has to
 * touch both. Set and Erase do that for single dialogs, and Forget empties both together.
 */
#include "DialogTracker.h"

#include <iterator>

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

std::map<std::string, DialogTracker::Entry>::iterator DialogTracker::Erase(
    std::map<std::string, Entry>::iterator at)
{
    // The list node goes first, because its iterator is stored in the map entry that the next line
    // destroys.
    oldest_.erase(at->second.age);
    return states_.erase(at);
}

void DialogTracker::Set(const std::string &id, const std::string &state,
                        const std::set<std::string> &listed, std::vector<DialogChange> &changes)
{
    auto known = states_.find(id);
    if (known != states_.end()) {
        known->second.state = state;
        return;
    }
    // With a limit of 0 the list stays empty, so the search below would dereference its end.
    if (limit_ == 0) {
        return;
    }
    // Picks the oldest dialog the document doesn't list, or the oldest of all if it lists every
    // one. With limit 2, A and B known in that order and a partial document listing A and C, A is
    // passed over and B is forgotten.
    if (states_.size() >= limit_) {
        auto victim = oldest_.begin();
        while (victim != oldest_.end() && listed.count(*victim) != 0) {
            ++victim;
        }
        if (victim == oldest_.end()) {
            victim = oldest_.begin();
        }
        auto at = states_.find(*victim);
        // The id and state are copied before Erase, which invalidates both `victim` and `at`.
        DialogChange change;
        change.kind = DialogChange::Kind::kForgotten;
        change.dialogId = at->first;
        change.state = at->second.state;
        changes.push_back(change);
        Erase(at);
    }
    oldest_.push_back(id);
    // std::prev(end) is the node just appended; list iterators stay valid while other nodes come
    // and go, so the entry can keep it.
    states_.emplace(id, Entry{state, std::prev(oldest_.end())});
}

bool DialogTracker::Apply(const DialogInfo &info, std::vector<DialogChange> &changes)
{
    changes.clear();
    // An equal version is refused too: after 7, both 7 and 6 return false and 8 is applied.
    if (hasVersion_ && info.version <= version_) {
        return false;
    }
    hasVersion_ = true;
    version_ = info.version;

    std::set<std::string> listed;
    for (const Dialog &dialog : info.dialogs) {
        // An empty direction counts as received; only an explicit initiator is left out.
        if (dialog.direction != "initiator") {
            listed.insert(dialog.id);
        }
    }
    // A full document's missing dialogs are gone first: they make room for
    // the ones it lists, and they end after them.
    std::vector<DialogChange> gone;
    if (info.full) {
        for (auto at = states_.begin(); at != states_.end();) {
            if (listed.count(at->first) != 0) {
                ++at;
                continue;
            }
            // Only a ringing dialog is reported as it goes; in another state it is dropped
            // silently.
            if (at->second.state == "early") {
                gone.push_back(Ending(at->first, std::string()));
            }
            at = Erase(at);
        }
    }
    std::set<std::string> seen;
    for (const Dialog &dialog : info.dialogs) {
        // The first entry for an id wins. The direction is tested first, so an initiator entry
        // doesn't use up its id.
        if (dialog.direction == "initiator" || !seen.insert(dialog.id).second) {
            continue;
        }
        auto known = states_.find(dialog.id);
        if (known == states_.end() && dialog.state == "terminated") {
            // Over before it was seen (a new subscription repeats the ended
            // calls for a while): nothing to tell.
            Set(dialog.id, dialog.state, listed, changes);
            continue;
        }
        // Read before Set, which overwrites the old state.
        const bool wasRinging = known != states_.end() && known->second.state == "early";
        if (known != states_.end() && known->second.state == dialog.state) {
            continue;
        }
        Set(dialog.id, dialog.state, listed, changes);
        DialogChange change;
        change.dialogId = dialog.id;
        change.state = dialog.state;
        change.remoteIdentity = dialog.remoteIdentity;
        change.remoteDisplay = dialog.remoteDisplay;
        change.hasRemoteDisplay = dialog.hasRemoteDisplay;
        // Early to confirmed gives kEnds; confirmed to terminated keeps the default kOther.
        if (dialog.state == "early") {
            change.kind = DialogChange::Kind::kRings;
        } else if (wasRinging) {
            change.kind = DialogChange::Kind::kEnds;
        }
        changes.push_back(change);
    }
    if (info.full) {
        changes.insert(changes.end(), gone.begin(), gone.end());
    } else {
        // A partial document's terminated dialogs are over for good.
        for (const std::string &id : listed) {
            // The id may be missing here, since Set can have forgotten it to make room.
            auto at = states_.find(id);
            if (at != states_.end() && at->second.state == "terminated") {
                Erase(at);
            }
        }
    }
    return true;
}

std::vector<DialogChange> DialogTracker::Forget()
{
    std::vector<DialogChange> changes;
    // Going through the list gives the endings oldest first; at() relies on every listed id being
    // in the map.
    for (const std::string &id : oldest_) {
        if (states_.at(id).state == "early") {
            changes.push_back(Ending(id, std::string()));
        }
    }
    states_.clear();
    oldest_.clear();
    hasVersion_ = false;
    return changes;
}

bool DialogTracker::Ringing(const std::string &dialogId) const
{
    auto at = states_.find(dialogId);
    return at != states_.end() && at->second.state == "early";
}

}  // namespace tolvane::announce::watch
