/*
 * Builds libre's SIP stack, holds one Watch per configured URI and takes both down again. Open
 * must succeed before SubscribeAll, since it creates the watches as its last step and they use the
 * event socket it makes. Leave starts an orderly end that finishes inside re_main, while the
 * destructor closes the stack at once.
 */
#include "Session.h"

#include <cstring>

#include "Addressing.h"
#include "Shown.h"
#include "Sockets.h"

namespace tolvane::announce::watch {
namespace {

// How long an ending source waits for its unsubscriptions to be answered.
constexpr unsigned kGoodbyeMilliseconds = 1500;

}  // namespace

Session::Session(const SourceLines &say, const WatchSettings &settings, CallSink &sink)
    : say_(say), settings_(settings), sink_(sink)
{
    tmr_init(&goodbye_);
}

Session::~Session()
{
    for (auto &watch : watches_) {
        // The subscriptions go first because they use the socket and the stack released below.
        // ~Watch repeats Drop later, on a null subscription and cancelled timers.
        watch->Drop();
    }
    tmr_cancel(&goodbye_);
    mem_deref(sock_);
    if (sip_ != nullptr) {
        sip_close(sip_, true);
    }
    mem_deref(sip_);
    mem_deref(dnsc_);
}

bool Session::Open()
{
    if (!DecodeUri(settings_.uris.front(), first_)) {
        say_("! not a SIP URI: " + Shown(settings_.uris.front()));
        return false;
    }
    const std::string host = HostOf(first_);
    from_ =
        settings_.from.empty() ? std::string("sip:") + kContactUser + "@" + host : settings_.from;
    std::string towards;
    std::string error;
    if (!LocalAddressTowards(host, PortOf(first_), towards, error)) {
        say_("! cannot reach " + Shown(settings_.uris.front()) + ": " + error);
        return false;
    }
    sa local;
    // towards carries the raw bytes of a socket address, not text. Port 0 lets the system pick the
    // port.
    sa_set_sa(&local, reinterpret_cast<const sockaddr *>(towards.data()));
    sa_set_port(&local, 0);
    sa servers[8];
    uint32_t count = 8;
    char domain[256] = "";
    if (dns_srv_get(domain, sizeof domain, servers, &count) != 0) {
        count = 0;
    }
    int err = dnsc_alloc(&dnsc_, nullptr, servers, count);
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
    // A step that fails skips the later ones, and the destructor releases what was made by then.
    if (err != 0) {
        say_("! cannot make the SIP stack: " + std::string(std::strerror(err)));
        return false;
    }
    for (std::size_t index = 0; index < settings_.uris.size(); ++index) {
        watches_.push_back(
            std::make_unique<Watch>(*this, settings_.uris[index], index, settings_.uris.size()));
    }
    return true;
}

void Session::SubscribeAll()
{
    for (auto &watch : watches_) {
        watch->Subscribe();
    }
}

void Session::Leave()
{
    if (leaving_ || sip_ == nullptr) {
        return;  // asked twice, or nothing to leave
    }
    // Set before the drops, so that Subscribe and Close in the watches do nothing from here on.
    leaving_ = true;
    for (auto &watch : watches_) {
        watch->Drop();
    }
    tmr_start(
        &goodbye_, kGoodbyeMilliseconds, [](void *) { re_cancel(); }, nullptr);
    sip_close(sip_, false);
}

}  // namespace tolvane::announce::watch
