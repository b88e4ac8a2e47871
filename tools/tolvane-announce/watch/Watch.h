// One watched extension and its subscription to the extension's dialog
// events: subscribed when the session starts, its NOTIFYs read into calls
// for the sink, and made again every few seconds while it is lost.
#pragma once

#include <re.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "DialogTracker.h"

namespace tolvane::announce::watch {

class Session;

class Watch {
public:
    // The `index`-th of `count` extensions the session watches.
    Watch(Session &session, std::string uri, std::size_t index, std::size_t count);
    ~Watch();
    Watch(const Watch &) = delete;
    Watch &operator=(const Watch &) = delete;

    // Sends the SUBSCRIBE (nothing once the session is leaving).
    void Subscribe();
    // Ends the subscription and its timers, telling the sink nothing.
    void Drop();

private:
    // The subscription is gone: its ringing calls end, the outage is told
    // once, and another attempt follows in a few seconds.
    void Lost(const std::string &why);
    void Read(const sip_msg *msg, std::chrono::steady_clock::time_point received);
    void Close(int err, const sip_msg *msg, const sipevent_substate *state);

    // libre's callbacks, `arg` the watch.
    static void Retry(void *arg);
    static void Expired(void *arg);
    static int Authenticate(char **user, char **password, const char *realm, void *arg);
    static void Notified(sip *stack, const sip_msg *msg, void *arg);
    static void Closed(int err, const sip_msg *msg, const sipevent_substate *state, void *arg);

    Session &session_;
    const std::string uri_;
    std::string label_;  // " of <uri>" in the dialog lines when several are watched
    std::string idPrefix_;
    DialogTracker tracker_;
    sipsub *sub_ = nullptr;
    tmr retry_;            // the next attempt while lost
    tmr watchdog_;         // the subscription's expiry, pushed on by every NOTIFY
    bool active_ = false;  // a NOTIFY came for the current subscription
    bool lost_ = false;    // its outage was told
    // What the server's last challenge was answered with.
    std::string realm_;
    std::string user_;  // empty: no credentials for the realm
    bool challenged_ = false;
};

}  // namespace tolvane::announce::watch
