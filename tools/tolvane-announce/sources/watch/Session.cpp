#include "Session.h"

#include <cstring>

// Only for routing libre's own diagnostics: this file prints none.
#define DEBUG_MODULE "tolvane"
#define DEBUG_LEVEL 0
#include <re_dbg.h>

#include "Addressing.h"
#include "Shown.h"
#include "Sockets.h"

namespace tolvane::announce::watch {
namespace {

// How long an ending source waits for its unsubscriptions to be answered.
constexpr unsigned kGoodbyeMilliseconds = 1500;
// The most name servers taken from the system.
constexpr uint32_t kNameServers = 8;

// libre's diagnostics once no session takes them: dropped.
void Silent(int, const char *, size_t, void *) {}

// The system's name servers (resolv.conf) into `servers`; how many.
uint32_t SystemNameServers(sa (&servers)[kNameServers])
{
    uint32_t count = kNameServers;
    char domain[256] = "";
    return dns_srv_get(domain, sizeof domain, servers, &count) == 0 ? count : 0;
}

// `packet` from its first byte that is not a CR or LF (TCP keep-alives
// may come first).
pl Message(const uint8_t *packet, size_t length)
{
    pl text;
    text.p = reinterpret_cast<const char *>(packet);
    text.l = length;
    while (text.l > 0 && (*text.p == '\r' || *text.p == '\n')) {
        ++text.p;
        --text.l;
    }
    return text;
}

}  // namespace

Session::Session(const SourceLines &say, const WatchSettings &settings, const char *source,
                 CallSink &sink)
    : say_(say),
      settings_(settings),
      source_(source),
      sink_(sink),
      backoff_(settings.retrySeconds, settings.retryCeilingSeconds)
{
    tmr_init(&reopen_);
    tmr_init(&goodbye_);
    // Warnings only, without colours, and as escaped lines: libre quotes
    // what the peer sent in them.
    dbg_init(DBG_WARNING, DBG_NONE);
    dbg_handler_set(Diagnostic, this);
    for (std::size_t index = 0; index < settings_.uris.size(); ++index) {
        watches_.push_back(
            std::make_unique<Watch>(*this, settings_.uris[index], index, settings_.uris.size()));
    }
}

Session::~Session()
{
    for (auto &watch : watches_) {
        watch->Drop();
    }
    tmr_cancel(&reopen_);
    tmr_cancel(&goodbye_);
    Close();
    dbg_handler_set(Silent, nullptr);
}

void Session::Close()
{
    sock_ = static_cast<sipevent_sock *>(mem_deref(sock_));
    probeListener_ = static_cast<sip_lsnr *>(mem_deref(probeListener_));
    requestListener_ = static_cast<sip_lsnr *>(mem_deref(requestListener_));
    responseListener_ = static_cast<sip_lsnr *>(mem_deref(responseListener_));
    if (sip_ != nullptr) {
        sip_close(sip_, true);
    }
    sip_ = static_cast<sip *>(mem_deref(sip_));
    dnsc_ = static_cast<dnsc *>(mem_deref(dnsc_));
}

void Session::Start()
{
    uri first{};
    from_ = settings_.from;
    if (from_.empty() && DecodeUri(settings_.uris.front(), first)) {
        from_ = std::string("sip:") + kContactUser + "@" + HostOf(first);
    }
    Attempt();
}

void Session::Attempt()
{
    if (leaving_) {
        return;
    }
    std::vector<std::string> why(watches_.size());
    if (!Open(why)) {
        Close();
        for (std::size_t index = 0; index < watches_.size(); ++index) {
            watches_[index]->Unreachable(why[index]);
        }
        tmr_start(&reopen_, backoff_.Next() * 1000ULL, Reopen, this);
        return;
    }
    backoff_.Reset();
    for (auto &watch : watches_) {
        watch->Subscribe();
    }
}

bool Session::Open(std::vector<std::string> &why)
{
    // The address towards the first server that can be reached: the others
    // are tried by their subscriptions.
    std::string towards;
    bool found = false;
    for (std::size_t index = 0; index < settings_.uris.size() && !found; ++index) {
        uri decoded;
        std::string error = "not a SIP URI";
        if (DecodeUri(settings_.uris[index], decoded)) {
            const std::string host = HostOf(decoded);
            found = net::LocalAddressTowards(host, PortOf(decoded), towards, error);
            error = "cannot reach " + Shown(host) + ": " + error;
        }
        why[index] = error;
    }
    if (!found) {
        return false;
    }
    sa local;
    sa_set_sa(&local, reinterpret_cast<const sockaddr *>(towards.data()));
    sa_set_port(&local, 0);
    sa servers[kNameServers];
    int err = dnsc_alloc(&dnsc_, nullptr, servers, SystemNameServers(servers));
    if (err == 0) {
        err = sip_alloc(&sip_, dnsc_, 32, 32, 32, "tolvane-announce", Exited, this);
    }
    if (err == 0) {
        sip_set_trace_handler(sip_, Traced);
        err = sip_transp_add(sip_, SIP_TRANSP_UDP, &local);
    }
    if (err == 0) {
        err = sip_transp_add(sip_, SIP_TRANSP_TCP, &local);
    }
    // In the order they are asked: the probe first, then the subscriptions'
    // requests, then whatever nothing else took.
    if (err == 0) {
        err = sip_listen(&probeListener_, sip_, true, Probed, this);
    }
    if (err == 0) {
        err = sipevent_listen(&sock_, sip_, 32, 32, nullptr, nullptr);
    }
    if (err == 0) {
        err = sip_listen(&requestListener_, sip_, true, UnhandledRequest, this);
    }
    if (err == 0) {
        err = sip_listen(&responseListener_, sip_, false, UnhandledResponse, this);
    }
    if (err != 0) {
        why.assign(why.size(), std::string("cannot make the SIP stack: ") + std::strerror(err));
        return false;
    }
    ProbeDatagramSize();
    return true;
}

void Session::RefreshNameServers()
{
    if (dnsc_ == nullptr) {
        return;
    }
    sa servers[kNameServers];
    const uint32_t count = SystemNameServers(servers);
    if (count > 0) {
        (void)dnsc_srv_set(dnsc_, servers, count);
    }
}

void Session::ProbeDatagramSize()
{
    // libre reads datagrams into 8 KiB unless its socket is told otherwise,
    // and hands that socket out only with a message that came on it: this
    // request, the first datagram the socket reads.
    sa any;
    sa local;
    sa_init(&any, AF_INET);
    if (sip_transp_laddr(sip_, &local, SIP_TRANSP_UDP, &any) != 0) {
        sa_init(&any, AF_INET6);
        if (sip_transp_laddr(sip_, &local, SIP_TRANSP_UDP, &any) != 0) {
            return;
        }
    }
    char id[32];
    (void)re_snprintf(id, sizeof id, "tolvane-size-%016llx",
                      static_cast<unsigned long long>(rand_u64()));
    probeId_ = id;
    mbuf *request = mbuf_alloc(512);
    if (request == nullptr) {
        return;
    }
    const int err = mbuf_printf(request,
                                "OPTIONS sip:%s@%J SIP/2.0\r\n"
                                "Via: SIP/2.0/UDP %J;branch=z9hG4bK%s\r\n"
                                "Max-Forwards: 0\r\n"
                                "From: <sip:%s@%J>;tag=%s\r\n"
                                "To: <sip:%s@%J>\r\n"
                                "Call-ID: %s\r\n"
                                "CSeq: 1 OPTIONS\r\n"
                                "Content-Length: 0\r\n\r\n",
                                kContactUser, &local, &local, id, kContactUser, &local, id,
                                kContactUser, &local, id);
    if (err == 0) {
        request->pos = 0;
        (void)sip_send(sip_, nullptr, SIP_TRANSP_UDP, &local, request);
    }
    mem_deref(request);
}

bool Session::Probed(const sip_msg *msg, void *arg)
{
    Session &session = *static_cast<Session *>(arg);
    if (msg->tp != SIP_TRANSP_UDP || session.probeId_.empty() ||
        pl_strcmp(&msg->callid, session.probeId_.c_str()) != 0) {
        return false;
    }
    udp_rxsz_set(static_cast<udp_sock *>(msg->sock), kDatagramLimit);
    session.probeId_.clear();
    return true;
}

bool Session::UnhandledRequest(const sip_msg *msg, void *arg)
{
    // Answered here, or libre would print the stranger's request line.
    sip *stack = static_cast<Session *>(arg)->sip_;
    if (pl_strcmp(&msg->met, "ACK") == 0) {
        return true;
    }
    if (pl_strcmp(&msg->met, "CANCEL") == 0) {
        (void)sip_reply(stack, msg, 481, "Transaction Does Not Exist");
    } else {
        (void)sip_reply(stack, msg, 501, "Not Implemented");
    }
    return true;
}

bool Session::UnhandledResponse(const sip_msg *, void *)
{
    return true;  // a response to nothing asked: dropped without a word
}

void Session::Traced(bool tx, enum sip_transp, const sa *, const sa *, const uint8_t *packet,
                     size_t length, void *arg)
{
    // The server's answer to a SUBSCRIBE, before libre acts on it: how long
    // it grants (libre would refresh at once after a grant of 0 s).
    static const char kSuccess[] = "SIP/2.0 2";
    const pl text = Message(packet, length);
    if (tx || text.l < sizeof kSuccess - 1 ||
        std::memcmp(text.p, kSuccess, sizeof kSuccess - 1) != 0) {
        return;
    }
    mbuf *copy = mbuf_alloc(text.l);
    if (copy == nullptr) {
        return;
    }
    sip_msg *msg = nullptr;
    if (mbuf_write_pl(copy, &text) == 0) {
        copy->pos = 0;
        if (sip_msg_decode(&msg, copy) != 0) {
            msg = nullptr;
        }
    }
    if (msg != nullptr && pl_strcmp(&msg->cseq.met, "SUBSCRIBE") == 0) {
        Session &session = *static_cast<Session *>(arg);
        const std::string callId = PlText(msg->callid);
        for (auto &watch : session.watches_) {
            if (watch->CallId() == callId) {
                watch->Granted(pl_isset(&msg->expires) ? pl_u32(&msg->expires)
                                                       : session.settings_.expires);
            }
        }
    }
    mem_deref(msg);
    mem_deref(copy);
}

void Session::Diagnostic(int, const char *text, size_t length, void *arg)
{
    std::string line(text, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    static_cast<Session *>(arg)->say_("! libre: " + Shown(line));
}

void Session::Leave()
{
    if (leaving_) {
        return;  // asked twice
    }
    leaving_ = true;
    tmr_cancel(&reopen_);
    for (auto &watch : watches_) {
        watch->Drop();
    }
    if (sip_ == nullptr) {
        re_cancel();  // nothing to leave
        return;
    }
    tmr_start(
        &goodbye_, kGoodbyeMilliseconds, [](void *) { re_cancel(); }, nullptr);
    sip_close(sip_, false);
}

}  // namespace tolvane::announce::watch
