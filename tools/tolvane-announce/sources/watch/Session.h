// What the watch source's Run holds on its own thread: libre's SIP stack,
// the subscriber's address and the watches, one per extension.  A stack
// that cannot be made (no route to the server yet, a name that does not
// resolve) is tried again with growing waits; libre's own diagnostics come
// out as escaped lines, and no request or response that nothing handles
// reaches the terminal.
#pragma once

#include <re.h>

#include <memory>
#include <string>
#include <vector>

#include "Backoff.h"
#include "CallSource.h"
#include "SourceLines.h"
#include "Watch.h"
#include "WatchSource.h"

namespace tolvane::announce::watch {

// The user part of the subscriber's Contact (and of its default address).
constexpr char kContactUser[] = "tolvane";
// The largest datagram read: any that UDP can carry, so a NOTIFY as large
// as the dialog-info reader takes arrives whole over UDP as over TCP.
constexpr std::size_t kDatagramLimit = 64 * 1024;

class Session {
public:
    // `source`: the source's name, for the sink.
    Session(const SourceLines &say, const WatchSettings &settings, const char *source,
            CallSink &sink);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Makes the SIP stack and subscribes; while the stack cannot be made,
    // says why and tries again.
    void Start();
    // Unsubscribes, and ends re_main once that is answered or has waited
    // long enough.
    void Leave();

    // For its watches.
    const SourceLines &Say() const { return say_; }
    const WatchSettings &Settings() const { return settings_; }
    CallSink &Sink() const { return sink_; }
    const char *Source() const { return source_; }
    sipevent_sock *Socket() const { return sock_; }
    const std::string &From() const { return from_; }
    bool Leaving() const { return leaving_; }
    // Reads the system's name servers again (a network that came up since).
    void RefreshNameServers();

private:
    // Makes the stack; false with each watch's reason in `why`, one per
    // extension.
    bool Open(std::vector<std::string> &why);
    void Close();
    void Attempt();
    // The stack's UDP socket reads whole datagrams once this request,
    // sent to itself, has come back to it.
    void ProbeDatagramSize();

    static void Exited(void *) { re_cancel(); }
    static void Reopen(void *arg) { static_cast<Session *>(arg)->Attempt(); }
    static bool Probed(const sip_msg *msg, void *arg);
    static bool UnhandledRequest(const sip_msg *msg, void *arg);
    static bool UnhandledResponse(const sip_msg *msg, void *arg);
    static void Traced(bool tx, enum sip_transp tp, const sa *src, const sa *dst,
                       const uint8_t *packet, size_t length, void *arg);
    static void Diagnostic(int level, const char *text, size_t length, void *arg);

    const SourceLines &say_;
    const WatchSettings &settings_;
    const char *const source_;
    CallSink &sink_;
    std::string from_;
    dnsc *dnsc_ = nullptr;
    sip *sip_ = nullptr;
    sip_lsnr *probeListener_ = nullptr;
    sip_lsnr *requestListener_ = nullptr;
    sip_lsnr *responseListener_ = nullptr;
    sipevent_sock *sock_ = nullptr;
    std::string probeId_;  // the Call-ID of the request sent to the stack's own UDP socket
    std::vector<std::unique_ptr<Watch>> watches_;
    Backoff backoff_;
    tmr reopen_;
    tmr goodbye_;
    bool leaving_ = false;
};

}  // namespace tolvane::announce::watch
