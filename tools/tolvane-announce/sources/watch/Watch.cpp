#include "Watch.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "Addressing.h"
#include "DialogInfo.h"
#include "Session.h"
#include "Shown.h"
#include "UntrustedText.h"

namespace tolvane::announce::watch {
namespace {

using Clock = std::chrono::steady_clock;

// How long past its expiry a subscription may go without a NOTIFY before it
// counts as lost (a refresh the server never answered).
constexpr unsigned kExpiryGraceSeconds = 10;
// The first NOTIFY of a new subscription comes within milliseconds of the
// SUBSCRIBE; without it for this long the attempt has failed (rather than
// waiting the 32 s a SIP transaction takes to time out).
constexpr unsigned kFirstNotifySeconds = 5;
// A subscription that lasted this long (or as long as it was asked for)
// was no failure: the next outage starts the waits afresh.
constexpr unsigned kSteadySeconds = 30;
// How often the TCP connection of the NOTIFYs is checked (CRLF keep-alive):
// rarely, so that a server that does not answer the check loses nothing;
// the check is there to tell the moment the connection closes.
constexpr uint32_t kConnectionCheckSeconds = 3600;

}  // namespace

Watch::Watch(Session &session, std::string uri, std::size_t index, std::size_t count)
    : session_(session),
      uri_(std::move(uri)),
      backoff_(session.Settings().retrySeconds, session.Settings().retryCeilingSeconds)
{
    if (count > 1) {
        label_ = " of " + Shown(uri_);
        idPrefix_ = std::to_string(index + 1) + ":";
    }
    tmr_init(&retry_);
    tmr_init(&watchdog_);
    tmr_init(&refuse_);
}

Watch::~Watch()
{
    Drop();
}

void Watch::Drop()
{
    tmr_cancel(&retry_);
    tmr_cancel(&watchdog_);
    tmr_cancel(&refuse_);
    connection_ = static_cast<sip_keepalive *>(mem_deref(connection_));
    sub_ = static_cast<sipsub *>(mem_deref(sub_));
    callId_.clear();
}

unsigned Watch::Floor() const
{
    const unsigned asked = session_.Settings().expires;
    return asked < kGrantFloorSeconds ? asked : kGrantFloorSeconds;
}

void Watch::Subscribe()
{
    if (session_.Leaving() || session_.Socket() == nullptr) {
        return;
    }
    active_ = false;
    challenged_ = false;
    refused_ = false;
    hasGrant_ = false;
    tracker_.Resubscribed();
    // A dialog of its own, for the Call-ID that names the server's answers.
    sip_dialog *dialog = nullptr;
    int err = sip_dialog_alloc(&dialog, uri_.c_str(), uri_.c_str(), nullptr,
                               session_.From().c_str(), nullptr, 0);
    if (err == 0) {
        callId_ = sip_dialog_callid(dialog);
        err = sipevent_dsubscribe(&sub_, session_.Socket(), dialog, "dialog", nullptr,
                                  session_.Settings().expires, kContactUser, Authenticate, this,
                                  false, Notified, Closed, this,
                                  "Accept: application/dialog-info+xml\r\n");
    }
    mem_deref(dialog);
    if (err != 0) {
        sub_ = nullptr;
        Lost(std::string("cannot subscribe: ") + std::strerror(err));
        return;
    }
    tmr_start(&watchdog_, kFirstNotifySeconds * 1000ULL, Expired, this);
}

void Watch::Unreachable(const std::string &why)
{
    if (!lost_) {
        lost_ = true;
        session_.Say().Problem("! waiting for " + Shown(uri_) + " (" + why + ")");
    }
}

void Watch::Lost(const std::string &why)
{
    tmr_cancel(&watchdog_);
    tmr_cancel(&refuse_);
    connection_ = static_cast<sip_keepalive *>(mem_deref(connection_));
    callId_.clear();
    for (const DialogChange &change : tracker_.Forget()) {
        session_.Sink().Forgotten(session_.Source(), idPrefix_ + change.dialogId);
    }
    const unsigned steady =
        session_.Settings().expires < kSteadySeconds ? session_.Settings().expires : kSteadySeconds;
    if (active_ && Clock::now() - activeSince_ >= std::chrono::seconds(steady)) {
        backoff_.Reset();
    }
    active_ = false;
    renewing_ = false;
    Unreachable(why);
    tmr_start(&retry_, backoff_.Next() * 1000ULL, Retry, this);
}

void Watch::Retry(void *arg)
{
    Watch &watch = *static_cast<Watch *>(arg);
    watch.session_.RefreshNameServers();
    watch.Subscribe();
}

void Watch::Expired(void *arg)
{
    Watch &watch = *static_cast<Watch *>(arg);
    watch.sub_ = static_cast<sipsub *>(mem_deref(watch.sub_));
    watch.Lost(watch.active_ ? "no NOTIFY since the subscription expired" : "no answer");
}

void Watch::Granted(unsigned seconds)
{
    // Called before libre reads the answer: the subscription is dropped
    // once it has, from the timer.
    const Clock::time_point now = Clock::now();
    const bool again =
        hasGrant_ && now - lastGrant_ < std::chrono::milliseconds(Floor() * 1000ULL / 2);
    hasGrant_ = true;
    lastGrant_ = now;
    if (refused_ || (seconds >= Floor() && !again)) {
        return;
    }
    refused_ = true;
    granted_ = again ? 0 : seconds;
    tmr_start(&refuse_, 0, ShortGrant, this);
}

void Watch::ShortGrant(void *arg)
{
    Watch &watch = *static_cast<Watch *>(arg);
    watch.RefuseGrant(watch.granted_);
}

void Watch::RefuseGrant(unsigned seconds)
{
    sub_ = static_cast<sipsub *>(mem_deref(sub_));
    Lost(seconds == 0 ? std::string("the server keeps the subscription for no time")
                      : "the server keeps the subscription for only " + std::to_string(seconds) +
                            " s, less than " + std::to_string(Floor()) + " s");
}

int Watch::Authenticate(char **user, char **password, const char *realm, void *arg)
{
    Watch &watch = *static_cast<Watch *>(arg);
    watch.challenged_ = true;
    watch.realm_ = realm != nullptr ? realm : "";
    const Credential *credential = watch.session_.Settings().credentials.For(watch.realm_);
    if (credential == nullptr) {
        watch.user_.clear();
        return EAUTH;
    }
    watch.user_ = credential->user;
    int err = str_dup(user, credential->user.c_str());
    if (err == 0) {
        err = str_dup(password, credential->password.c_str());
    }
    return err;
}

void Watch::Notified(sip *stack, const sip_msg *msg, void *arg)
{
    const auto received = Clock::now();
    // Answered without a transaction: one would be kept for 32 s, so the
    // memory held would grow with the rate of NOTIFYs; a resent NOTIFY is
    // answered again and its old version changes nothing.
    (void)sip_reply(stack, msg, 200, "OK");
    static_cast<Watch *>(arg)->Read(stack, msg, received);
}

void Watch::ConnectionClosed(int err, void *arg)
{
    Watch &watch = *static_cast<Watch *>(arg);
    watch.connection_ = nullptr;  // freed by libre
    if (watch.session_.Leaving()) {
        return;
    }
    watch.sub_ = static_cast<sipsub *>(mem_deref(watch.sub_));
    if (err == ETIMEDOUT) {
        // libre closes a connection idle for 15 minutes (a subscription
        // asked for longer than that): made again over a new one without a
        // word, its dialogs kept for the first document to be compared with.
        tmr_cancel(&watch.watchdog_);
        watch.callId_.clear();
        watch.renewing_ = true;
        watch.Subscribe();
        return;
    }
    watch.Lost("the server's connection closed: " +
               (err == EOVERFLOW ? std::string("a message over 64 KiB") : std::strerror(err)));
}

void Watch::Read(sip *stack, const sip_msg *msg, Clock::time_point received)
{
    const WatchSettings &settings = session_.Settings();
    const SourceLines &say = session_.Say();
    sipevent_substate state{};
    const sip_hdr *header = sip_msg_hdr(msg, SIP_HDR_SUBSCRIPTION_STATE);
    if (header == nullptr || sipevent_substate_decode(&state, &header->val) != 0) {
        return;  // refused by the stack before it comes here
    }
    if (state.state == SIPEVENT_TERMINATED || refused_) {
        return;  // Closed follows, or the subscription is being dropped
    }
    const unsigned expires = pl_isset(&state.expires) ? pl_u32(&state.expires) : settings.expires;
    tmr_start(&watchdog_, (expires + kExpiryGraceSeconds) * 1000ULL, Expired, this);
    if (connection_ == nullptr && (msg->tp == SIP_TRANSP_TCP || msg->tp == SIP_TRANSP_TLS)) {
        if (sip_keepalive_start(&connection_, stack, msg, kConnectionCheckSeconds, ConnectionClosed,
                                this) != 0) {
            connection_ = nullptr;
        }
    }
    if (!active_) {
        active_ = true;
        activeSince_ = received;
        lost_ = false;
        if (!renewing_) {
            say("! watching " + Shown(uri_) +
                (state.state == SIPEVENT_PENDING ? " (pending the server's consent)" : ""));
        }
        renewing_ = false;
    }
    const std::size_t size = mbuf_get_left(msg->mb);
    if (size == 0) {
        return;
    }
    const std::string skipped = "! skipped a NOTIFY of " + Shown(uri_) + ": ";
    if (!msg_ctype_cmp(&msg->ctyp, "application", "dialog-info+xml")) {
        say(skipped + "its body is " +
            Shown(PlText(msg->ctyp.type) + "/" + PlText(msg->ctyp.subtype)));
        return;
    }
    DialogInfo info;
    std::string error;
    if (!ReadDialogInfo(std::string(reinterpret_cast<const char *>(mbuf_buf(msg->mb)), size), info,
                        error)) {
        say(skipped + Shown(error));
        return;
    }
    std::vector<DialogChange> changes;
    if (!tracker_.Apply(info, changes)) {
        return;
    }
    for (const DialogChange &change : changes) {
        const std::string id = idPrefix_ + change.dialogId;
        if (change.kind == DialogChange::Kind::kForgotten) {
            say("! forgetting dialog " + Shown(change.dialogId) + label_ + ": more than " +
                std::to_string(tracker_.Limit()) + " dialogs are known");
            if (change.state == "early") {
                // Its ring ends with it; whether the caller gave up is not
                // known, as when the subscription is lost.
                session_.Sink().Forgotten(session_.Source(), id);
            }
            continue;
        }
        std::string line = "< " + (change.state.empty() ? "gone" : Shown(change.state));
        if (!change.remoteIdentity.empty()) {
            line += " " + Shown(change.remoteIdentity);
        }
        if (change.hasRemoteDisplay) {
            line += " " + support::PrintableText(change.remoteDisplay);
        }
        say(line + " (dialog " + Shown(change.dialogId) + label_ + ")");
        if (change.kind == DialogChange::Kind::kRings) {
            IncomingCall call;
            call.id = id;
            call.caller = ReadSipUri(change.remoteIdentity);
            call.caller.displayName = change.remoteDisplay;
            call.caller.hasDisplayName = change.hasRemoteDisplay;
            call.line = uri_;
            if (settings.ringingNotify) {
                settings.ringingNotify(received);
            }
            session_.Sink().Incoming(session_.Source(), call);
        } else if (change.kind == DialogChange::Kind::kEnds && change.state == "confirmed") {
            session_.Sink().Answered(session_.Source(), id);  // answered at the extension
        } else if (change.kind == DialogChange::Kind::kEnds) {
            session_.Sink().Ended(session_.Source(), id);
        } else if (change.state == "terminated" || change.state.empty()) {
            session_.Sink().Ended(session_.Source(), id);  // an answered call is over
        }
    }
}

void Watch::Closed(int err, const sip_msg *msg, const sipevent_substate *state, void *arg)
{
    Watch &watch = *static_cast<Watch *>(arg);
    watch.sub_ = static_cast<sipsub *>(mem_deref(watch.sub_));
    watch.Close(err, msg, state);
}

void Watch::Close(int err, const sip_msg *msg, const sipevent_substate *state)
{
    if (session_.Leaving()) {
        return;
    }
    const WatchSettings &settings = session_.Settings();
    std::string why;
    if (state != nullptr) {
        why = std::string("the server ended the subscription: ") +
              sipevent_reason_name(state->reason);
    } else if (msg != nullptr && msg->scode >= 300) {
        why = std::to_string(msg->scode) + " " + Shown(PlText(msg->reason));
        if ((msg->scode == 401 || msg->scode == 407) && challenged_) {
            const std::string realm = "realm " + support::PrintableText(realm_);
            if (user_.empty()) {
                why += settings.credentialsPath.empty()
                           ? ": the server asks for credentials for " + realm +
                                 "; give them with --credentials FILE"
                           : ": " + Shown(settings.credentialsPath) + " has none for " + realm;
            } else {
                why += ": the server refused user " + Shown(user_) + " for " + realm;
            }
        }
    } else if (err != 0) {
        why = std::strerror(err);
    } else {
        why = "the subscription ended";
    }
    Lost(why);
}

}  // namespace tolvane::announce::watch
