/*
 * Keeps the open connections in order of arrival and turns each one that ends into a Done record.
 * Add sets a deadline, AppendPolled lists the descriptors for poll, and Serve reads the ready ones
 * and finishes those that closed or ran out of time. Serve matches poll results to connections by
 * position alone, so no Add may come between AppendPolled and Serve. The list owns the
 * descriptors: each is closed when its connection is dropped, finished or destroyed.
 */
#include "HookPeers.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

namespace tolvane::announce::twinkle {
namespace {

// What one connection may have read at a time before the others are served.
constexpr std::size_t kReadAtOnce = 256 * 1024;

}  // namespace

HookPeers::~HookPeers()
{
    for (Peer &peer : peers_) {
        close(peer.fd);
    }
}

void HookPeers::Add(int fd, Clock::time_point now, std::vector<Done> &done)
{
    // Room is made before the new peer goes in, so the list never exceeds 64. Whatever the dropped
    // peer had sent is discarded undecoded.
    if (peers_.size() >= kMostOpen) {
        close(peers_.front().fd);
        peers_.pop_front();
        Done dropped;
        dropped.kind = Done::Kind::kDropped;
        done.push_back(std::move(dropped));
    }
    Peer peer;
    peer.fd = fd;
    // Set once and not extended by arriving data, so a peer sending a byte at a time gains
    // nothing. Equal spans also keep the list sorted by deadline, which WaitMs relies on.
    peer.deadline = now + std::chrono::milliseconds(kDeadlineMs);
    peers_.push_back(std::move(peer));
}

void HookPeers::AppendPolled(std::vector<pollfd> &polled) const
{
    for (const Peer &peer : peers_) {
        polled.push_back({peer.fd, POLLIN, 0});
    }
}

bool HookPeers::Read(Peer &peer)
{
    char buffer[16384];
    for (std::size_t taken = 0; taken < kReadAtOnce;) {
        const ssize_t got = read(peer.fd, buffer, sizeof buffer);
        if (got > 0) {
            peer.reader.Feed(buffer, static_cast<std::size_t>(got));
            taken += static_cast<std::size_t>(got);
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            // The end, or an error that ends it; EAGAIN: more later.
            return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }
    // The budget is spent but the peer may have more: the unread rest makes the next poll return
    // at once.
    return false;
}

HookPeers::Done HookPeers::Finish(Peer &peer, bool closed, Clock::time_point now)
{
    Done done;
    done.readAt = now;
    // Size comes first, because a reader over the limit has thrown its text away. The Size() > 0
    // test below matters since an empty message decodes successfully, and a peer that sent nothing
    // would pass for a message.
    if (peer.reader.TooLarge()) {
        done.kind = Done::Kind::kTooLarge;
        done.callId = peer.reader.CallId();
    } else if (peer.reader.Size() > 0 && peer.reader.Variables(done.variables)) {
        done.kind = Done::Kind::kMessage;  // at its deadline: a peer that never closed
    } else {
        done.kind = closed ? Done::Kind::kNotAnEvent : Done::Kind::kSilent;
    }
    close(peer.fd);
    return done;
}

void HookPeers::Serve(const pollfd *polled, Clock::time_point now, std::vector<Done> &done)
{
    std::size_t index = 0;
    for (auto peer = peers_.begin(); peer != peers_.end(); ++index) {
        // Any event counts, not just POLLIN: a hang-up or an error also needs the read that
        // reveals it.
        const bool ready = polled[index].revents != 0;
        const bool closed = ready && Read(*peer);
        // The read comes before the deadline test, so a message already waiting when time runs out
        // is still taken.
        if (closed || now >= peer->deadline) {
            done.push_back(Finish(*peer, closed, now));
            peer = peers_.erase(peer);
        } else {
            ++peer;
        }
    }
}

int HookPeers::WaitMs(Clock::time_point now) const
{
    if (peers_.empty()) {
        return -1;
    }
    // The oldest has the nearest deadline.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(peers_.front().deadline - now)
            .count() +
        1;
    // The cast drops fractions: with 0.4 ms left it gives 0, and the added 1 makes the wait 1 ms
    // instead of a busy loop of zero waits. A deadline 2 ms past gives -2 + 1 = -1, hence 0.
    return left <= 0 ? 0 : static_cast<int>(left < INT_MAX ? left : INT_MAX);
}

}  // namespace tolvane::announce::twinkle
