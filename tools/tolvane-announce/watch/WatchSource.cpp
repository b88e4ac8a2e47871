/*
 * Runs the watch source: subscribes to the dialog events of the configured extensions and tells
 * the sink when one starts or stops ringing. Run makes a Session, publishes a queue for Stop and
 * sits in re_main, where libre's callbacks and timers do the work on Run's thread. A NOTIFY goes
 * from Notified through Read and the watch's tracker to the sink; a failed or ended subscription
 * goes to Lost, which schedules another Subscribe. Stop may come from another thread, so it
 * touches just the flag and the queue pointer under lock_ and leaves the unsubscribing to the
 * loop.
 */
#include "WatchSource.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <re.h>

#include <cstring>
#include <memory>

#include "DialogInfo.h"
#include "DialogTracker.h"
#include "UntrustedText.h"

namespace tolvane::announce::watch {
namespace {

constexpr char kSource[] = "watch";
constexpr char kContactUser[] = "tolvane";
// How long past its expiry a subscription may go without a NOTIFY before it
// counts as lost (a refresh the server never answered).
constexpr unsigned kExpiryGraceSeconds = 10;
// The first NOTIFY of a new subscription comes within milliseconds of the
// SUBSCRIBE; without it for this long the attempt has failed (rather than
// waiting the 32 s a SIP transaction takes to time out).
constexpr unsigned kFirstNotifySeconds = 5;
// How long an ending source waits for its unsubscriptions to be answered.
constexpr unsigned kGoodbyeMilliseconds = 1500;
// A stranger's text for one console line, unquoted (an address, a dialog
// id): controls escaped; quoted, with its length, once it is too long.
std::string Shown(const std::string &text)
{
    // The length compared is that of the raw text, before any escaping.
    return text.size() <= host::kPrintedTextLimit ? host::EscapeControls(text)
                                                  : host::PrintableText(text);
}

std::string PlText(const pl &text)
{
    // A pl is a pointer and a length without a terminating zero, so the copy goes by length; an
    // unset one gives an empty string.
    return text.p != nullptr ? std::string(text.p, text.l) : std::string();
}

// The user part of a sip: or sips: URI, %XX escapes undone; empty otherwise.
std::string UserOf(const std::string &text)
{
    // whole and decoded point into text and own nothing, so text has to outlive them.
    pl whole;
    pl_set_str(&whole, text.c_str());
    uri decoded;
    if (uri_decode(&decoded, &whole) != 0 || !pl_isset(&decoded.user)) {
        return std::string();
    }
    char *user = nullptr;
    // The %H conversion runs uri_user_unescape as the printer, so a user part of "%2B49" comes out
    // as "+49". The buffer is libre's and goes back through mem_deref once copied.
    if (re_sdprintf(&user, "%H", uri_user_unescape, &decoded.user) != 0) {
        return std::string();
    }
    std::string result(user);
    mem_deref(user);
    return result;
}

// The parts of decoded point into text, so the caller must keep that string alive and unchanged
// for as long as it reads them.
bool DecodeUri(const std::string &text, uri &decoded)
{
    pl whole;
    pl_set_str(&whole, text.c_str());
    return uri_decode(&decoded, &whole) == 0;
}

void StartOnce()
{
    // libre is initialised once per process, however many sources run; call_once makes a second
    // caller wait until the first has finished.
    static std::once_flag once;
    std::call_once(once, [] { (void)libre_init(); });
}

// Declared ahead because Watch points to its Session. Both are in the unnamed namespace, so they
// are types apart from the Session and Watch of the headers.
class Session;

// One watched extension and its subscription.
struct Watch {
    // libre hands its callbacks a single pointer, the watch; this leads them on to the session.
    Session *session = nullptr;
    std::string uri;
    std::string label;  // " of <uri>" in the dialog lines when several are watched
    // Put before dialog ids given to the sink: "1:", "2:" and so on when several extensions are
    // watched, empty for one.
    std::string idPrefix;
    DialogTracker tracker;
    // The reference that keeps the subscription; releasing it ends the subscription, and null
    // means there is none.
    sipsub *sub = nullptr;
    tmr retry;            // the next attempt while lost
    tmr watchdog;         // the subscription's expiry, pushed on by every NOTIFY
    bool active = false;  // a NOTIFY came for the current subscription
    bool lost = false;    // its outage was told
    // What the server's last challenge was answered with.
    std::string realm;
    std::string user;  // empty: no credentials for the realm
    // Reset by Subscribe and set by Authenticate, so Close knows whether realm and user belong to
    // the current attempt.
    bool challenged = false;
};

// What Run holds on its own thread: libre's objects and the watches.
class Session {
public:
    Session(const SourceLines &say, const WatchSettings &settings, CallSink &sink)
        : say_(say), settings_(settings), sink_(sink)
    {
        // Initialised here because the destructor cancels the timer even when Leave never started
        // it.
        tmr_init(&goodbye_);
    }

    ~Session()
    {
        // Timers and subscriptions go before the socket, the stack and the DNS client, the reverse
        // of the order in which they were made. A timer left running would later call back with a
        // watch that no longer exists.
        for (auto &watch : watches_) {
            tmr_cancel(&watch->retry);
            tmr_cancel(&watch->watchdog);
            watch->sub = static_cast<sipsub *>(mem_deref(watch->sub));
        }
        tmr_cancel(&goodbye_);
        mem_deref(sock_);
        if (sip_ != nullptr) {
            sip_close(sip_, true);
        }
        mem_deref(sip_);
        mem_deref(dnsc_);
    }

    // Makes the SIP stack; false after telling why.
    bool Open()
    {
        // first_ keeps pointers into this settings string, which therefore has to stay unchanged
        // while the session lives. front() relies on Run having refused an empty list.
        if (!DecodeUri(settings_.uris.front(), first_)) {
            say_("! not a SIP URI: " + Shown(settings_.uris.front()));
            return false;
        }
        const std::string host = PlText(first_.host);
        // Without a configured address the subscriber is "sip:tolvane@" followed by the host of
        // the first URI.
        from_ = settings_.from.empty() ? std::string("sip:") + kContactUser + "@" + host
                                       : settings_.from;
        sa local;
        std::string error;
        // The first extension's host decides the local address of the transports, which then serve
        // the subscriptions of the other extensions too.
        if (!LocalAddressTowards(host, first_.port, local, error)) {
            say_("! cannot reach " + Shown(settings_.uris.front()) + ": " + error);
            return false;
        }
        sa servers[8];
        uint32_t count = 8;
        char domain[256] = "";
        // count goes in as the room in servers and comes out as the number found. A failed lookup
        // is not fatal: the DNS client is then made with no servers.
        if (dns_srv_get(domain, sizeof domain, servers, &count) != 0) {
            count = 0;
        }
        int err = dnsc_alloc(&dnsc_, nullptr, servers, count);
        // Each step runs only if those before it succeeded, so err ends up as the first failure.
        // What was made by then is left for the destructor.
        if (err == 0) {
            err = sip_alloc(&sip_, dnsc_, 32, 32, 32, "tolvane-announce", Exited, this);
        }
        if (err == 0) {
            err = sip_transp_add(sip_, SIP_TRANSP_UDP, &local);
        }
        if (err == 0) {
            err = sip_transp_add(sip_, SIP_TRANSP_TCP, &local);
        }
        if (err == 0) {
            err = sipevent_listen(&sock_, sip_, 32, 32, nullptr, nullptr);
        }
        if (err != 0) {
            say_("! cannot make the SIP stack: " + std::string(std::strerror(err)));
            return false;
        }
        for (std::size_t index = 0; index < settings_.uris.size(); ++index) {
            // Allocated singly so that its address stays the same while the vector grows: libre
            // gets that address as the callback argument, and the timers inside it are linked into
            // libre's list.
            auto watch = std::make_unique<Watch>();
            watch->session = this;
            watch->uri = settings_.uris[index];
            if (settings_.uris.size() > 1) {
                watch->label = " of " + Shown(watch->uri);
                watch->idPrefix = std::to_string(index + 1) + ":";
            }
            // The timers must be initialised before Leave or the destructor may cancel them.
            tmr_init(&watch->retry);
            tmr_init(&watch->watchdog);
            watches_.push_back(std::move(watch));
        }
        return true;
    }

    void SubscribeAll()
    {
        for (auto &watch : watches_) {
            Subscribe(*watch);
        }
    }

    // Unsubscribes, and ends re_main once that is answered or has waited
    // long enough.
    void Leave()
    {
        if (leaving_ || sip_ == nullptr) {
            return;  // asked twice, or nothing to leave
        }
        // Set first, so that neither Subscribe nor Close starts anything new while the
        // subscriptions are being given up.
        leaving_ = true;
        for (auto &watch : watches_) {
            tmr_cancel(&watch->retry);
            tmr_cancel(&watch->watchdog);
            watch->sub = static_cast<sipsub *>(mem_deref(watch->sub));
        }
        // Caps the wait at 1.5 seconds in case a server does not answer the unsubscription.
        tmr_start(
            &goodbye_, kGoodbyeMilliseconds, [](void *) { re_cancel(); }, nullptr);
        // Without force the stack finishes its open transactions and then calls Exited, which ends
        // re_main, usually well before the timer.
        sip_close(sip_, false);
    }

private:
    static void Exited(void *) { re_cancel(); }

    // Finds which of this machine's addresses is used to reach the host. Connecting a UDP socket
    // sends no packet; it makes the system choose a route and a local address, which getsockname
    // then reads.
    static bool LocalAddressTowards(const std::string &host, uint16_t port, sa &local,
                                    std::string &error)
    {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo *found = nullptr;
        // A URI without a port decodes to port 0, for which SIP's default of 5060 is used.
        const std::string service = std::to_string(port != 0 ? port : 5060);
        const int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
        if (status != 0) {
            error = gai_strerror(status);
            return false;
        }
        // Stands if the loop has no address to try; otherwise the last failure replaces it. It is
        // left set on success too, so error has meaning only when the result is false.
        error = "no address";
        bool done = false;
        for (const addrinfo *at = found; at != nullptr && !done; at = at->ai_next) {
            const int fd = socket(at->ai_family, SOCK_DGRAM, 0);
            if (fd < 0) {
                error = std::strerror(errno);
                continue;
            }
            sockaddr_storage mine{};
            socklen_t size = sizeof mine;
            if (connect(fd, at->ai_addr, at->ai_addrlen) == 0 &&
                getsockname(fd, reinterpret_cast<sockaddr *>(&mine), &size) == 0) {
                sa_set_sa(&local, reinterpret_cast<sockaddr *>(&mine));
                // Just the address is wanted: the port belongs to this probing socket, and 0 lets
                // the transports get their own.
                sa_set_port(&local, 0);
                done = true;
            } else {
                error = std::strerror(errno);
            }
            // Reached on success and on failure alike; errno has been read by then, as close could
            // change it.
            close(fd);
        }
        freeaddrinfo(found);
        return done;
    }

    void Subscribe(Watch &watch)
    {
        if (leaving_) {
            return;
        }
        // Both flags describe a single attempt. lost is left alone, because it spans the attempts
        // of an outage.
        watch.active = false;
        watch.challenged = false;
        watch.tracker.Resubscribed();
        // libre keeps the watch's address for the three callbacks, and it writes the new
        // subscription to watch.sub.
        const int err = sipevent_subscribe(
            &watch.sub, sock_, watch.uri.c_str(), nullptr, from_.c_str(), "dialog", nullptr,
            settings_.expires, kContactUser, nullptr, 0, Authenticate, &watch, false, nullptr,
            Notified, Closed, &watch, "Accept: application/dialog-info+xml\r\n");
        if (err != 0) {
            watch.sub = nullptr;
            Lost(watch, std::string("cannot subscribe: ") + std::strerror(err));
            return;
        }
        // Until the first NOTIFY the watchdog runs for 5000 ms; Read then restarts it with the
        // subscription's own expiry.
        tmr_start(&watch.watchdog, kFirstNotifySeconds * 1000ULL, Expired, &watch);
    }

    // The subscription is gone: its ringing calls end, the outage is told
    // once, and another attempt follows in a few seconds.
    void Lost(Watch &watch, const std::string &why)
    {
        // Needed when Closed brought us here with the watchdog still running: it would otherwise
        // report a second loss during the wait for the retry.
        tmr_cancel(&watch.watchdog);
        // The ids get the same prefix as in Read, so the sink can match these endings with the
        // calls it was told of.
        for (const DialogChange &change : watch.tracker.Forget()) {
            sink_.Ended(kSource, watch.idPrefix + change.dialogId);
        }
        if (!watch.lost) {
            watch.lost = true;
            say_("! waiting for " + Shown(watch.uri) + " (" + why + ")");
        }
        tmr_start(&watch.retry, settings_.retrySeconds * 1000ULL, Retry, &watch);
    }

    static void Retry(void *arg)
    {
        Watch &watch = *static_cast<Watch *>(arg);
        watch.session->Subscribe(watch);
    }

    static void Expired(void *arg)
    {
        Watch &watch = *static_cast<Watch *>(arg);
        // The old subscription is released before Lost, whose retry will store a new one in the
        // same field.
        watch.sub = static_cast<sipsub *>(mem_deref(watch.sub));
        watch.session->Lost(
            watch, watch.active ? "no NOTIFY since the subscription expired" : "no answer");
    }

    static int Authenticate(char **user, char **password, const char *realm, void *arg)
    {
        Watch &watch = *static_cast<Watch *>(arg);
        Session &session = *watch.session;
        watch.challenged = true;
        watch.realm = realm != nullptr ? realm : "";
        const Credential *credential = session.settings_.credentials.For(watch.realm);
        // The empty user is what Close later reads as "no credentials for this realm"; EAUTH tells
        // libre to give up on the challenge.
        if (credential == nullptr) {
            watch.user.clear();
            return EAUTH;
        }
        watch.user = credential->user;
        // libre takes ownership of both strings, so it gets copies and never the stored
        // credential.
        int err = str_dup(user, credential->user.c_str());
        if (err == 0) {
            err = str_dup(password, credential->password.c_str());
        }
        return err;
    }

    static void Notified(sip *stack, const sip_msg *msg, void *arg)
    {
        // The clock is read before anything else, so that the reply and the XML parsing do not
        // delay the reported arrival time. The 200 goes out before the body is read, even for a
        // body that is then skipped.
        const auto received = std::chrono::steady_clock::now();
        (void)sip_treply(nullptr, stack, msg, 200, "OK");
        Watch &watch = *static_cast<Watch *>(arg);
        watch.session->Read(watch, msg, received);
    }

    void Read(Watch &watch, const sip_msg *msg, std::chrono::steady_clock::time_point received)
    {
        sipevent_substate state{};
        const sip_hdr *header = sip_msg_hdr(msg, SIP_HDR_SUBSCRIPTION_STATE);
        if (header == nullptr || sipevent_substate_decode(&state, &header->val) != 0) {
            return;  // refused by the stack before it comes here
        }
        if (state.state == SIPEVENT_TERMINATED) {
            return;  // Closed follows
        }
        // A server may grant another time than was asked for; without an expires parameter the
        // requested one is assumed.
        const unsigned expires =
            pl_isset(&state.expires) ? pl_u32(&state.expires) : settings_.expires;
        tmr_start(&watch.watchdog, (expires + kExpiryGraceSeconds) * 1000ULL, Expired, &watch);
        // The first NOTIFY of an attempt proves the subscription works, so it ends the outage and
        // is announced once. Clearing lost lets the next outage be told again.
        if (!watch.active) {
            watch.active = true;
            watch.lost = false;
            say_("! watching " + Shown(watch.uri) +
                 (state.state == SIPEVENT_PENDING ? " (pending the server's consent)" : ""));
        }
        const std::size_t size = mbuf_get_left(msg->mb);
        // A NOTIFY without a body is no error: it has already renewed the watchdog and carries no
        // dialogs.
        if (size == 0) {
            return;
        }
        if (!msg_ctype_cmp(&msg->ctyp, "application", "dialog-info+xml")) {
            say_("! skipped a NOTIFY" + watch.label + ": its body is " +
                 Shown(PlText(msg->ctyp.type) + "/" + PlText(msg->ctyp.subtype)));
            return;
        }
        DialogInfo info;
        std::string error;
        // The body is not zero-terminated, so it is copied with its length.
        if (!ReadDialogInfo(std::string(reinterpret_cast<const char *>(mbuf_buf(msg->mb)), size),
                            info, error)) {
            say_("! skipped a NOTIFY" + watch.label + ": " + Shown(error));
            return;
        }
        std::vector<DialogChange> changes;
        // False means an old or repeated version, which is common over UDP and passes without a
        // line.
        if (!watch.tracker.Apply(info, changes)) {
            return;
        }
        for (const DialogChange &change : changes) {
            std::string line = "< " + (change.state.empty() ? "gone" : Shown(change.state));
            if (!change.remoteIdentity.empty()) {
                line += " " + Shown(change.remoteIdentity);
            }
            if (change.hasRemoteDisplay) {
                line += " " + host::PrintableText(change.remoteDisplay);
            }
            say_(line + " (dialog " + Shown(change.dialogId) + watch.label + ")");
            // The console line above shows the bare dialog id, while the sink gets the prefixed
            // one.
            const std::string id = watch.idPrefix + change.dialogId;
            if (change.kind == DialogChange::Kind::kRings) {
                IncomingCall call;
                call.id = id;
                call.peerUri = change.remoteIdentity;
                call.number = UserOf(change.remoteIdentity);
                call.name = change.remoteDisplay;
                call.hasName = change.hasRemoteDisplay;
                call.line = watch.uri;
                // The hook is optional and runs before the sink, so the time the sink takes does
                // not hold it up.
                if (settings_.ringingNotify) {
                    settings_.ringingNotify(received);
                }
                sink_.Incoming(kSource, call);
            } else if (change.kind == DialogChange::Kind::kEnds) {
                // Sent when a ringing dialog changes to another state, answered or not. A kOther
                // change ends with its console line.
                sink_.Ended(kSource, id);
            }
        }
    }

    static void Closed(int err, const sip_msg *msg, const sipevent_substate *state, void *arg)
    {
        Watch &watch = *static_cast<Watch *>(arg);
        // libre is done with the subscription, but our reference remains. Dropping it here clears
        // the field even when Close returns early because the session is leaving.
        watch.sub = static_cast<sipsub *>(mem_deref(watch.sub));
        watch.session->Close(watch, err, msg, state);
    }

    void Close(Watch &watch, int err, const sip_msg *msg, const sipevent_substate *state)
    {
        if (leaving_) {
            return;
        }
        std::string why;
        // The most telling source is asked first: the server's reason in a final NOTIFY, then a
        // failure response, then a local error. A 404, for instance, gives its code and reason
        // phrase.
        if (state != nullptr) {
            why = std::string("the server ended the subscription: ") +
                  sipevent_reason_name(state->reason);
        } else if (msg != nullptr && msg->scode >= 300) {
            why = std::to_string(msg->scode) + " " + Shown(PlText(msg->reason));
            if ((msg->scode == 401 || msg->scode == 407) && watch.challenged) {
                const std::string realm = "realm " + host::PrintableText(watch.realm);
                // Separates the two ways a login fails: no entry for the realm, worded by whether
                // a credentials file was given at all, or an entry that the server refused.
                if (watch.user.empty()) {
                    why += settings_.credentialsPath.empty()
                               ? ": the server asks for credentials for " + realm +
                                     "; give them with --credentials FILE"
                               : ": " + settings_.credentialsPath + " has none for " + realm;
                } else {
                    why += ": the server refused user " + Shown(watch.user) + " for " + realm;
                }
            }
        } else if (err != 0) {
            why = std::strerror(err);
        } else {
            why = "the subscription ended";
        }
        Lost(watch, why);
    }

    // These three are references to what Run holds, so a Session must not outlive the Run call
    // that made it.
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

}  // namespace

bool CheckWatchUri(const std::string &text, std::string &error)
{
    uri decoded;
    // Blanks, line breaks, angle brackets and quotes would end or split the URI inside a SIP
    // header. decoded is read only after DecodeUri has succeeded and filled it.
    if (text.find_first_of(" \t\r\n<>\"") != std::string::npos || !DecodeUri(text, decoded) ||
        !pl_isset(&decoded.host)) {
        error = "not a SIP URI: " + Shown(text);
        return false;
    }
    // The comparison ignores case, so "SIP:" passes; "sips:" does not.
    if (pl_strcasecmp(&decoded.scheme, "sip") != 0) {
        error = "not a sip: URI: " + Shown(text);
        return false;
    }
    return true;
}

WatchSource::WatchSource(WatchSettings settings, SourceLines lines)
    : settings_(std::move(settings)), say_(std::move(lines))
{
}

int WatchSource::Run(CallSink &sink)
{
    if (settings_.uris.empty()) {
        say_("! no extension to watch");
        return 1;
    }
    StartOnce();
    // Nonzero means that this call did not set up a libre context for the thread, and then it is
    // not closed below either.
    const bool ownContext = re_thread_init() == 0;
    int status = 0;
    {
        // The inner scope makes the session's destructor run before re_thread_close, while the
        // libre context it needs still exists.
        Session session(say_, settings_, sink);
        mqueue *queue = nullptr;
        // The handler runs in re_main on this thread, so Leave touches the stack and the watches
        // on the thread that uses them.
        const int err = mqueue_alloc(
            &queue, [](int, void *, void *arg) { static_cast<Session *>(arg)->Leave(); }, &session);
        if (err != 0) {
            say_("! cannot make the source's queue: " + std::string(std::strerror(err)));
            status = 1;
        } else if (!session.Open()) {
            status = 1;
        }
        bool stopped = false;
        {
            // Reading the flag and publishing the queue under one lock leaves no gap: a Stop
            // before this is seen in stopped, and a later one finds the queue. A message pushed
            // before re_main starts waits in the queue.
            std::lock_guard<std::mutex> hold(lock_);
            stopped = stopRequested_;
            stopQueue_ = status == 0 ? queue : nullptr;
        }
        if (status == 0 && !stopped) {
            session.SubscribeAll();
            (void)re_main(nullptr);
        }
        {
            // Withdrawn before the queue is released, or Stop could push to freed memory.
            std::lock_guard<std::mutex> hold(lock_);
            stopQueue_ = nullptr;
        }
        // Released while the session still exists, since the queue's handler holds its address.
        mem_deref(queue);
    }
    if (ownContext) {
        re_thread_close();
    }
    // 1 means that the setup failed. Lost subscriptions are retried and do not count, so a stopped
    // run gives 0.
    return status;
}

void WatchSource::Stop()
{
    // Held across the push, which keeps Run from releasing the queue in the middle of it. The call
    // does not wait for Run to end, and a repeated one is ignored by Leave.
    std::lock_guard<std::mutex> hold(lock_);
    // Neither Run nor Stop clears this, so a Run begun after Stop returns without subscribing.
    stopRequested_ = true;
    if (stopQueue_ != nullptr) {
        (void)mqueue_push(stopQueue_, 0, nullptr);
    }
}

}  // namespace tolvane::announce::watch
