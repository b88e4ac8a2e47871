// One watched extension and its subscription to the extension's dialog
// events: subscribed when the session starts, its NOTIFYs read into calls
// for the sink, and made again while it is lost, the waits growing from a
// few seconds to half a minute.  A grant shorter than a floor, which libre
// would refresh without pause, counts as a failure.
#pragma once

#include <re.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "Backoff.h"
#include "DialogTracker.h"

namespace tolvane::announce::watch {

class Session;

// The shortest subscription a server may grant (or the length asked, when
// that is shorter): a shorter one is refused and tried again later.
constexpr unsigned kGrantFloorSeconds = 10;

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
    // The session has no SIP stack yet, for `why`: told once.
    void Unreachable(const std::string &why);
    // The Call-ID of the current subscription; empty without one.
    const std::string &CallId() const { return callId_; }
    // The server granted the current subscription `seconds`.
    void Granted(unsigned seconds);

private:
    // The subscription is gone: its ringing calls end, the outage is told
    // once, and another attempt follows after the back-off's wait.
    void Lost(const std::string &why);
    void Read(sip *stack, const sip_msg *msg, std::chrono::steady_clock::time_point received);
    void Close(int err, const sip_msg *msg, const sipevent_substate *state);
    // The line of a short grant, and the subscription dropped.
    void RefuseGrant(unsigned seconds);
    unsigned Floor() const;

    // libre's callbacks, `arg` the watch.
    static void Retry(void *arg);
    static void Expired(void *arg);
    static void ShortGrant(void *arg);
    static int Authenticate(char **user, char **password, const char *realm, void *arg);
    static void Notified(sip *stack, const sip_msg *msg, void *arg);
    static void Closed(int err, const sip_msg *msg, const sipevent_substate *state, void *arg);
    static void ConnectionClosed(int err, void *arg);

    Session &session_;
    const std::string uri_;
    std::string label_;  // " of <uri>" in the dialog lines when several are watched
    std::string idPrefix_;
    DialogTracker tracker_;
    Backoff backoff_;
    sipsub *sub_ = nullptr;
    sip_keepalive *connection_ = nullptr;  // tells when the TCP connection of the NOTIFYs closes
    std::string callId_;
    tmr retry_;             // the next attempt while lost
    tmr watchdog_;          // the subscription's expiry, pushed on by every NOTIFY
    tmr refuse_;            // drops a subscription granted too short, once libre has read the grant
    unsigned granted_ = 0;  // what the refused grant was
    bool hasGrant_ = false;  // lastGrant_ is set
    std::chrono::steady_clock::time_point lastGrant_;
    bool refused_ =
        false;  // the current subscription's grant was too short: its NOTIFYs are not read
    bool active_ = false;    // a NOTIFY came for the current subscription
    bool lost_ = false;      // its outage was told
    bool renewing_ = false;  // made again over a new connection, without a line
    std::chrono::steady_clock::time_point activeSince_;
    // What the server's last challenge was answered with.
    std::string realm_;
    std::string user_;  // empty: no credentials for the realm
    bool challenged_ = false;
};

}  // namespace tolvane::announce::watch
