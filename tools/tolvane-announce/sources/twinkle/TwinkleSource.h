// The Twinkle source: Twinkle runs `tolvane-announce --twinkle-event` on
// every call state change; each run hands the call's variables over a Unix
// socket of the user's own, which this source listens on.  Connections of
// other users are refused by their peer credentials; every connection is
// served at once (HookPeers); one announcer owns the socket (SocketLock); a
// call ends also when the Twinkle that reported it exits (TwinkleProcess).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "CallSource.h"
#include "HookPeers.h"
#include "Registry.h"
#include "SocketLock.h"
#include "SourceLines.h"
#include "TwinkleProcess.h"
#include "Wakeup.h"

namespace tolvane::announce::twinkle {

// The incoming call `id` whose caller Twinkle's SIP_FROM told (`from`, as
// ReadNameAddr read it) and whose user part it read itself (SIP_FROM_USER,
// the number when not empty).  The display name comes as the caller's
// bytes: what is not UTF-8 is recovered here, where it enters.
IncomingCall CallFromHook(const std::string &id, const SipAddress &from,
                          const std::string &fromUser);

// This source's entry in the registry (Plugin.cpp).
extern const SourcePlugin kPlugin;

class TwinkleSource : public CallSource {
public:
    using Clock = std::chrono::steady_clock;

    // `incomingRead`, when given, is called with the time each incoming
    // call's message was read (for measuring).
    TwinkleSource(std::string socketPath, SourceLines lines,
                  std::function<void(Clock::time_point)> incomingRead = {});

    // Takes the socket's lock, then makes the socket (and its private
    // folder for the default path).  False with the reason in `error`.
    // Before Run.
    bool Open(std::string &error);

    const char *Name() const override { return kPlugin.name; }
    // Serves until Stop; the socket is removed at the end (the lock is
    // held on until the process ends).
    int Run(CallSink &sink) override;
    void Stop() override;

    // What one script run said, for `sink`.
    void Handle(CallSink &sink, const std::map<std::string, std::string> &variables,
                Clock::time_point readAt = Clock::time_point());

private:
    void Serve(CallSink &sink);
    void Accept(std::vector<HookPeers::Done> &done);
    void Report(CallSink &sink, const HookPeers::Done &done);
    void SayDropped(const std::vector<HookPeers::Done> &done);
    void EndCallsOfEndedTwinkles(CallSink &sink);

    const std::string path_;
    const SourceLines say_;
    const std::function<void(Clock::time_point)> incomingRead_;
    int listener_ = -1;
    SocketLock lock_;
    HookPeers peers_;                  // the source's thread's own
    Clock::time_point acceptAgainAt_;  // likewise: when accepting may go on
    TwinkleProcesses twinkles_;        // likewise
    support::Wakeup wakeup_;
    std::atomic<bool> stop_{false};
};

}  // namespace tolvane::announce::twinkle
