// One watched extension's dialogs: turns the dialog-info documents of its
// subscription into the calls that start and stop ringing.  Documents are
// resent and reordered over UDP, and each one repeats every dialog, so only a
// newer version counts, and only a dialog whose state changed.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "DialogInfo.h"

namespace tolvane::announce::watch {

struct DialogChange {
    enum class Kind {
        kRings,  // a recipient dialog in early: the extension rings
        kEnds,   // a ringing dialog was answered, ended or is gone
        kOther,  // another state change of a recipient dialog, told only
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

private:
    bool hasVersion_ = false;
    unsigned long long version_ = 0;
    std::map<std::string, std::string> states_;  // dialog id -> state, recipient dialogs only
};

}  // namespace tolvane::announce::watch
