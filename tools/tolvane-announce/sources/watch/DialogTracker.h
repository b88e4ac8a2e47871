// One watched extension's dialogs: turns the dialog-info documents of its
// subscription into the calls that start and stop ringing.  Documents are
// resent and reordered over UDP, and each one repeats every dialog, so only a
// newer version counts, and only a dialog whose state changed.  At most as
// many dialogs are known as one document may hold: past that the oldest is
// forgotten.
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "DialogInfo.h"

namespace tolvane::announce::watch {

struct DialogChange {
    enum class Kind {
        kRings,      // a recipient dialog in early: the extension rings
        kEnds,       // a ringing dialog was answered, ended or is gone
        kOther,      // another state change of a recipient dialog, told only
        kForgotten,  // forgotten to make room for a newer one; its ring ends if `state` is early
    };
    Kind kind = Kind::kOther;
    std::string dialogId;
    std::string state;  // the dialog's new state; empty for a dialog gone from a full document
    std::string remoteIdentity;
    std::string remoteDisplay;
    bool hasRemoteDisplay = false;
};

class DialogTracker {
public:
    explicit DialogTracker(std::size_t limit = kDialogLimit) : limit_(limit) {}

    // Applies a document of the current subscription.  False, changing
    // nothing, for a version already seen.  The dialogs the extension makes
    // itself (initiator) are left out.
    bool Apply(const DialogInfo &info, std::vector<DialogChange> &changes);
    // A new subscription: its versions start afresh; the dialogs known are
    // kept, for its first document to be compared with.
    void Resubscribed() { hasVersion_ = false; }
    // Forgets every dialog (the subscription is lost); the ringing ones are
    // returned as kEnds.
    std::vector<DialogChange> Forget();
    bool Ringing(const std::string &dialogId) const;
    std::size_t Known() const { return states_.size(); }
    std::size_t Limit() const { return limit_; }

private:
    struct Entry {
        std::string state;
        std::list<std::string>::iterator age;  // its place in oldest_
    };
    // Sets the state of a dialog, known or new; a new one past the limit
    // first forgets the oldest dialog not in `listed`.
    void Set(const std::string &id, const std::string &state, const std::set<std::string> &listed,
             std::vector<DialogChange> &changes);
    std::map<std::string, Entry>::iterator Erase(std::map<std::string, Entry>::iterator at);

    const std::size_t limit_;
    bool hasVersion_ = false;
    unsigned long long version_ = 0;
    std::map<std::string, Entry> states_;  // dialog id -> state, recipient dialogs only
    std::list<std::string> oldest_;        // their ids, the first known first
};

}  // namespace tolvane::announce::watch
