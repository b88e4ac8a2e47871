// The baresip source: a client of baresip's ctrl_tcp module.  It connects
// (and, while baresip is not there, tries again every second), reads the
// netstring frames of JSON events, shows the call events and tells the
// announcer of incoming calls that ring, are answered or end.  baresip
// serves one client at a time, dropping the one it has for a newcomer: when
// another client keeps taking the port back, that is said once and the
// attempts back off, so that the other keeps it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "CallSource.h"
#include "Registry.h"
#include "SourceLines.h"
#include "Wakeup.h"

namespace tolvane::announce::baresip {

// This source's entry in the registry (Plugin.cpp).
extern const SourcePlugin kPlugin;

class BaresipSource : public CallSource {
public:
    using Clock = std::chrono::steady_clock;

    // `host` and `port`: baresip's ctrl_tcp address.  `incomingRead`, when
    // given, is called with the time each incoming call's frame was read off
    // the socket (for measuring).
    BaresipSource(std::string host, std::string port, SourceLines lines,
                  std::function<void(Clock::time_point)> incomingRead = {});

    const char *Name() const override { return kPlugin.name; }
    int Run(CallSink &sink) override;
    void Stop() override;

private:
    void Frame(CallSink &sink, const std::string &payload, Clock::time_point readAt);
    // Waits `time`, or until Stop.
    void Pause(Clock::duration time);

    const std::string host_;
    const std::string port_;
    const std::string control_;  // "HOST:PORT" as shown
    const SourceLines say_;
    const std::function<void(Clock::time_point)> incomingRead_;
    support::Wakeup wakeup_;
    std::atomic<bool> stop_{false};
};

}  // namespace tolvane::announce::baresip
