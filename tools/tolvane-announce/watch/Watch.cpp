/*
 * Keeps one dialog subscription going and turns its NOTIFYs into Incoming and Ended calls on the
 * session's sink. Subscribe starts an attempt; libre then calls Authenticate on a challenge,
 * Notified for a NOTIFY and Closed when the subscription ends. Failures meet in Lost, which ends
 * the ringing calls and starts the retry timer that leads back to Subscribe. One watchdog timer
 * covers both the wait for the first NOTIFY and the later expiry, and active_ tells the two apart.
 */
#include "Watch.h"

#include <cstring>
#include <utility>

#include "Addressing.h"
#include "DialogInfo.h"
#include "Session.h"
#include "Shown.h"
#include "UntrustedText.h"

namespace tolvane::announce::watch {
namespace {

// How long past its expiry a subscription may go without a NOTIFY before it
// counts as lost (a refresh the server never answered).
constexpr unsigned kExpiryGraceSeconds = 10;
// The first NOTIFY of a new subscription comes within milliseconds of the
// SUBSCRIBE; without it for this long the attempt has failed (rather than
// waiting the 32 s a SIP transaction takes to time out).
constexpr unsigned kFirstNotifySeconds = 5;

}  // namespace

Watch::Watch(Session &session, std::string uri, std::size_t index, std::size_t count)
    : session_(session), uri_(std::move(uri))
{
    // With one extension the ids stay bare. With several, dialog "abc" of the second becomes
    // "2:abc", so equal dialog ids of two extensions stay distinct for the sink.
    if (count > 1) {
        label_ = " of " + Shown(uri_);
        idPrefix_ = std::to_string(index + 1) + ":";
    }
    tmr_init(&retry_);
    tmr_init(&watchdog_);
}

Watch::~Watch()
{
    Drop();
}

void Watch::Drop()
{
    tmr_cancel(&retry_);
    tmr_cancel(&watchdog_);
    // mem_deref returns null, so a second Drop, as from the destructor after the session left,
    // finds nothing to release.
    sub_ = static_cast<sipsub *>(mem_deref(sub_));
}

void Watch::Subscribe()
{
    if (session_.Leaving()) {
        return;
    }
    active_ = false;
    challenged_ = false;
    tracker_.Resubscribed();
    const int err = sipevent_subscribe(
        &sub_, session_.Socket(), uri_.c_str(), nullptr, session_.From().c_str(), "dialog", nullptr,
        session_.Settings().expires, kContactUser, nullptr, 0, Authenticate, this, false, nullptr,
        Notified, Closed, this, "Accept: application/dialog-info+xml\r\n");
    if (err != 0) {
        sub_ = nullptr;
        Lost(std::string("cannot subscribe: ") + std::strerror(err));
        return;
    }
    tmr_start(&watchdog_, kFirstNotifySeconds * 1000ULL, Expired, this);
}

void Watch::Lost(const std::string &why)
{
    tmr_cancel(&watchdog_);
    // Forget also empties the tracker, so a call still ringing when the subscription comes back is
    // announced again as Incoming.
    for (const DialogChange &change : tracker_.Forget()) {
        session_.Sink().Ended(kSource, idPrefix_ + change.dialogId);
    }
    // lost_ stays set through failed retries, so an outage gives one line until a NOTIFY clears
    // the flag in Read.
    if (!lost_) {
        lost_ = true;
        session_.Say()("! waiting for " + Shown(uri_) + " (" + why + ")");
    }
    tmr_start(&retry_, session_.Settings().retrySeconds * 1000ULL, Retry, this);
}

void Watch::Retry(void *arg)
{
    static_cast<Watch *>(arg)->Subscribe();
}

void Watch::Expired(void *arg)
{
    Watch &watch = *static_cast<Watch *>(arg);
    // Released first, so that the retry started by Lost finds no old subscription in sub_.
    watch.sub_ = static_cast<sipsub *>(mem_deref(watch.sub_));
    watch.Lost(watch.active_ ? "no NOTIFY since the subscription expired" : "no answer");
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
    // libre takes over and releases these two copies; the stored credential stays with the
    // settings.
    int err = str_dup(user, credential->user.c_str());
    if (err == 0) {
        err = str_dup(password, credential->password.c_str());
    }
    return err;
}

void Watch::Notified(sip *stack, const sip_msg *msg, void *arg)
{
    // Taken before the reply and the parsing, so that the time given to ringingNotify does not
    // include them.
    const auto received = std::chrono::steady_clock::now();
    (void)sip_treply(nullptr, stack, msg, 200, "OK");
    static_cast<Watch *>(arg)->Read(msg, received);
}

void Watch::Read(const sip_msg *msg, std::chrono::steady_clock::time_point received)
{
    const WatchSettings &settings = session_.Settings();
    const SourceLines &say = session_.Say();
    sipevent_substate state{};
    const sip_hdr *header = sip_msg_hdr(msg, SIP_HDR_SUBSCRIPTION_STATE);
    if (header == nullptr || sipevent_substate_decode(&state, &header->val) != 0) {
        return;  // refused by the stack before it comes here
    }
    if (state.state == SIPEVENT_TERMINATED) {
        return;  // Closed follows
    }
    const unsigned expires = pl_isset(&state.expires) ? pl_u32(&state.expires) : settings.expires;
    // Restarted before the body is looked at, so an empty or unreadable NOTIFY also counts as a
    // sign of life. With an expiry of 3600 the timer runs for 3610 seconds.
    tmr_start(&watchdog_, (expires + kExpiryGraceSeconds) * 1000ULL, Expired, this);
    if (!active_) {
        active_ = true;
        lost_ = false;
        say("! watching " + Shown(uri_) +
            (state.state == SIPEVENT_PENDING ? " (pending the server's consent)" : ""));
    }
    const std::size_t size = mbuf_get_left(msg->mb);
    if (size == 0) {
        return;
    }
    if (!msg_ctype_cmp(&msg->ctyp, "application", "dialog-info+xml")) {
        say("! skipped a NOTIFY" + label_ + ": its body is " +
            Shown(PlText(msg->ctyp.type) + "/" + PlText(msg->ctyp.subtype)));
        return;
    }
    DialogInfo info;
    std::string error;
    if (!ReadDialogInfo(std::string(reinterpret_cast<const char *>(mbuf_buf(msg->mb)), size), info,
                        error)) {
        say("! skipped a NOTIFY" + label_ + ": " + Shown(error));
        return;
    }
    std::vector<DialogChange> changes;
    if (!tracker_.Apply(info, changes)) {
        return;
    }
    for (const DialogChange &change : changes) {
        // The empty state stands for a dialog missing from a full document. Text from the document
        // goes through Shown or PrintableText before it reaches the console.
        std::string line = "< " + (change.state.empty() ? "gone" : Shown(change.state));
        if (!change.remoteIdentity.empty()) {
            line += " " + Shown(change.remoteIdentity);
        }
        if (change.hasRemoteDisplay) {
            line += " " + host::PrintableText(change.remoteDisplay);
        }
        say(line + " (dialog " + Shown(change.dialogId) + label_ + ")");
        const std::string id = idPrefix_ + change.dialogId;
        if (change.kind == DialogChange::Kind::kRings) {
            IncomingCall call;
            call.id = id;
            call.caller = ReadSipUri(change.remoteIdentity);
            call.caller.displayName = change.remoteDisplay;
            call.caller.hasDisplayName = change.hasRemoteDisplay;
            if (settings.ringingNotify) {
                settings.ringingNotify(received);
            }
            session_.Sink().Incoming(kSource, call);
        } else if (change.kind == DialogChange::Kind::kEnds) {
            session_.Sink().Ended(kSource, id);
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
    // A final NOTIFY brings a state with the server's own reason, so it is tested before the
    // response code, and the bare error number comes last.
    if (state != nullptr) {
        why = std::string("the server ended the subscription: ") +
              sipevent_reason_name(state->reason);
    } else if (msg != nullptr && msg->scode >= 300) {
        why = std::to_string(msg->scode) + " " + Shown(PlText(msg->reason));
        if ((msg->scode == 401 || msg->scode == 407) && challenged_) {
            const std::string realm = "realm " + host::PrintableText(realm_);
            // An empty user_ means that Authenticate found nothing for the realm; otherwise the
            // server turned down what it was given. The test of challenged_ above keeps out a
            // realm_ and user_ left from an earlier attempt.
            if (user_.empty()) {
                why += settings.credentialsPath.empty()
                           ? ": the server asks for credentials for " + realm +
                                 "; give them with --credentials FILE"
                           : ": " + settings.credentialsPath + " has none for " + realm;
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
