// The call policy: which line a call is for (its label, heard in the
// description the lookup gives), the callers never heard (a block file,
// withheld numbers), and the quiet (hours of the day, or asked for from
// outside) through which only some callers ring.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "CallSource.h"
#include "CallTracker.h"
#include "LineLabels.h"
#include "QuietHours.h"
#include "QuietSignals.h"
#include "WatchedAddressBook.h"

namespace tolvane::announce {

struct CallPolicySettings {
    LineLabels labels;
    QuietHours hours;
    std::vector<std::string> ringThrough;  // vCard CATEGORIES values
    // The block file read as an address book (see BlockList.h); null for
    // none.  Never destroyed.
    contacts::WatchedAddressBook *block = nullptr;
    bool blockWithheld = false;
};

class CallPolicy {
public:
    explicit CallPolicy(CallPolicySettings settings);

    // Gives `resolved`, the call `call` of `source` as ResolveCaller made
    // it, its label and description for its line, and decides whether it
    // is blocked and whether it is spoken now.  What is to be shown goes to
    // `say` as host text, one line each (without the "! ").  Any thread.
    void Apply(const std::string &source, const IncomingCall &call, RingingCall &resolved,
               std::time_t now, const std::function<void(const std::string &)> &say);

    // Decides again for `call`, as Apply made it, whether it is blocked (by
    // the block file as read last) and whether it is spoken at `now`: for
    // the calls that ring when the quiet begins or ends, or the block file
    // changes.  A call blocked or let through by the change is shown to
    // `say` as Apply shows it.  Any thread.
    void Decide(RingingCall &call, std::time_t now,
                const std::function<void(const std::string &)> &say) const;

    // Takes a request from outside; the line that shows the new state, or
    // empty when there was none.
    std::string Take(QuietRequest request, std::time_t now);

    // The line that shows what is in effect at start; empty when nothing is.
    std::string Summary(std::time_t now, bool signals) const;

    // The block file, watched as the contacts are; null for none.
    contacts::WatchedAddressBook *Block() const { return block_; }

private:
    bool RingsThrough(const RingingCall &call) const;
    bool Spoken(const RingingCall &call, std::time_t now) const;
    // Sets `call.blocked`; what shows it ("blocked by ..., not announced"),
    // empty when it is not blocked.
    std::string Block(RingingCall &call) const;

    const LineLabels labels_;
    const std::vector<std::string> ringThrough_;
    contacts::WatchedAddressBook *const block_;
    const bool blockWithheld_;
    Quiet quiet_;
};

}  // namespace tolvane::announce
