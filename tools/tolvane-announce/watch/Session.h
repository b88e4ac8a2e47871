// What the watch source's Run holds on its own thread: libre's SIP stack,
// the subscriber's address and the watches, one per extension.
#pragma once

#include <re.h>

#include <memory>
#include <string>
#include <vector>

#include "CallSource.h"
#include "SourceLines.h"
#include "Watch.h"
#include "WatchSource.h"

namespace tolvane::announce::watch {

// The source's name, for the sink.
constexpr char kSource[] = "watch";
// The user part of the subscriber's Contact (and of its default address).
constexpr char kContactUser[] = "tolvane";

class Session {
public:
    Session(const SourceLines &say, const WatchSettings &settings, CallSink &sink);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Makes the SIP stack; false after telling why.
    bool Open();
    void SubscribeAll();
    // Unsubscribes, and ends re_main once that is answered or has waited
    // long enough.
    void Leave();

    // For its watches.
    const SourceLines &Say() const { return say_; }
    const WatchSettings &Settings() const { return settings_; }
    CallSink &Sink() const { return sink_; }
    sipevent_sock *Socket() const { return sock_; }
    const std::string &From() const { return from_; }
    bool Leaving() const { return leaving_; }

private:
    static void Exited(void *) { re_cancel(); }

    const SourceLines &say_;
    const WatchSettings &settings_;
    CallSink &sink_;
    uri first_{};
    std::string from_;
    dnsc *dnsc_ = nullptr;
    sip *sip_ = nullptr;
    sipevent_sock *sock_ = nullptr;
    std::vector<std::unique_ptr<Watch>> watches_;
    tmr goodbye_;
    bool leaving_ = false;
};

}  // namespace tolvane::announce::watch
