// The watch source: follows SIP extensions' calls through subscriptions to
// their dialog events (RFC 4235) at the SIP server they are on, whatever
// phone rings for them.  A recipient dialog in early rings; confirmed or
// terminated ends it.  A lost subscription, a server that cannot be reached
// or a name that does not resolve yet is tried again, a few times a minute
// at most, with one line per outage.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "CallSource.h"
#include "Credentials.h"
#include "Registry.h"
#include "SourceLines.h"

struct mqueue;

namespace tolvane::announce::watch {

// The subscriptions' default length (--watch-expires): refreshed every
// 108 s, so a restarted server is noticed within about two minutes.
constexpr unsigned kDefaultExpires = 120;

struct WatchSettings {
    std::vector<std::string> uris;  // the extensions watched (--watch)
    std::string from;  // the subscriber's own address; empty: sip:tolvane@ the first URI's host
    Credentials credentials;      // for servers that challenge
    std::string credentialsPath;  // where they came from, for the lines that name the file
    // Asked of the server, in seconds; it may choose another.  A refresh
    // comes at nine tenths of it: a server that restarted and forgot the
    // subscription is noticed by then.
    unsigned expires = kDefaultExpires;
    // The first wait after a failed attempt; each further failure waits
    // twice as long, up to retryCeilingSeconds.
    unsigned retrySeconds = 3;
    unsigned retryCeilingSeconds = 30;
    // Called on the source's thread with the time the NOTIFY that made a
    // call ring arrived, before the sink hears of the call (for measuring).
    std::function<void(std::chrono::steady_clock::time_point)> ringingNotify;
};

// Whether `uri` is a sip: or sips: URI with a host, as --watch and
// --watch-from need.  False with a one-line reason in `error`.
bool CheckWatchUri(const std::string &uri, std::string &error);

// This source's entry in the registry (Plugin.cpp).
extern const SourcePlugin kPlugin;

class WatchSource final : public CallSource {
public:
    // Its lines (subscriptions, dialog changes, outages, and why it cannot
    // run) go to `lines`.
    WatchSource(WatchSettings settings, SourceLines lines);
    const char *Name() const override { return kPlugin.name; }
    int Run(CallSink &sink) override;
    void Stop() override;

private:
    const WatchSettings settings_;
    const SourceLines say_;
    std::mutex lock_;
    mqueue *stopQueue_ = nullptr;  // while Run runs; a message on it ends Run
    bool stopRequested_ = false;
};

}  // namespace tolvane::announce::watch
