// The hooks connected to the Twinkle socket, all served at once: each has a
// short deadline from its connection on to send its whole message and
// close, and at most kMostOpen are open, a new one dropping the oldest; so
// idle peers, however many, neither delay nor shut out a hook's call.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "HookReader.h"

namespace tolvane::announce::twinkle {

class HookPeers {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kMostOpen = 64;
    static constexpr int kDeadlineMs = 1000;

    // What became of a connection that is gone.
    struct Done {
        enum class Kind {
            kMessage,     // a whole message: `variables`
            kTooLarge,    // over kHookMessageLimit: `callId` when it named one
            kNotAnEvent,  // closed on something that is not a message
            kSilent,      // no message within the deadline
            kDropped,     // the oldest, closed for a new one
        };
        Kind kind = Kind::kMessage;
        std::map<std::string, std::string> variables;
        std::string callId;
        Clock::time_point readAt;
    };

    HookPeers() = default;
    ~HookPeers();
    HookPeers(const HookPeers &) = delete;
    HookPeers &operator=(const HookPeers &) = delete;

    // Serves connection `fd` (not blocking) from `now` on.
    void Add(int fd, Clock::time_point now, std::vector<Done> &done);
    // The connections to poll for POLLIN, in the order Serve takes them.
    void AppendPolled(std::vector<pollfd> &polled) const;
    // Reads the connections whose entries `polled` (as AppendPolled gave
    // them, with their results) says are ready, and ends those past their
    // deadline.
    void Serve(const pollfd *polled, Clock::time_point now, std::vector<Done> &done);
    // How long a wait may last before a deadline passes; -1: none.
    int WaitMs(Clock::time_point now) const;
    std::size_t Open() const { return peers_.size(); }

private:
    struct Peer {
        int fd = -1;
        Clock::time_point deadline;
        HookReader reader;
    };
    // Reads what `peer` has; true when it has closed.
    static bool Read(Peer &peer);
    static Done Finish(Peer &peer, bool closed, Clock::time_point now);

    std::list<Peer> peers_;  // oldest first
};

}  // namespace tolvane::announce::twinkle
