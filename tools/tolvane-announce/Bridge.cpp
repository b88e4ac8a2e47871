/*
 * Turns baresip's call events into plug-in calls on a single thread, which connects the voice,
 * reads the socket and makes each plug-in call. Bytes read are cut into frames, a frame becomes an
 * event, the event changes the tracker of ringing calls, and the resulting change decides whether
 * the plug-in starts, switches or stops its ring. The tracker is the one thing shared with the
 * plug-in's ring worker, which asks through the lookup who is calling. The callbacks are
 * registered before the voice is connected, and a ring still running at the end is stopped before
 * the disconnect.
 */
#include "Bridge.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "CallTracker.h"
#include "HostText.h"
#include "HostThread.h"
#include "Signals.h"
#include "Uri.h"
#include "baresip/Connection.h"
#include "baresip/Events.h"
#include "baresip/Netstring.h"

namespace tolvane::announce {
namespace {

using baresip::Connection;
using baresip::Event;
using baresip::EventKind;
using baresip::NetstringReader;
using baresip::ParseStatus;

using Clock = std::chrono::steady_clock;

// How long a wait for baresip's bytes lasts before the loop looks at its
// flags again.
constexpr int kReadSliceMs = 100;
// This is both the wait after a lost connection and the least time between the starts of two
// connection attempts.
constexpr auto kRetryInterval = std::chrono::seconds(1);

std::string Quoted(const std::string &text)
{
    return "\"" + text + "\"";
}

// What the worker's lookup reads while the host thread changes the calls.
// Never destroyed: a ring worker may be finishing its last lookup at exit.
struct Shared {
    // Held only to read or change the tracker, never across a plug-in call: Ring(0) can wait for
    // the worker, and the worker may be waiting for this lock in its lookup.
    std::mutex lock;
    CallTracker tracker;  // guarded by lock
};

// Null until RunBridge sets it; a lookup made before that finds nothing.
std::atomic<Shared *> g_shared{nullptr};

// The plug-in, callbacks and console are held by reference and must outlive the bridge. The fields
// have no lock because one thread uses them; what the worker needs is in Shared.
class Bridge {
public:
    Bridge(const PluginEntryPoints &plugin, host::PluginMonitor &callbacks, host::Console &out,
           BridgeSettings settings, Shared &shared)
        : plugin_(plugin),
          callbacks_(callbacks),
          out_(out),
          settings_(std::move(settings)),
          shared_(shared),
          control_(settings_.host.find(':') != std::string::npos
                       ? "[" + settings_.host + "]:" + settings_.port
                       : settings_.host + ":" + settings_.port)
    {
    }

    int Run();

private:
    bool ConnectVoice();
    void Apply(const RingChange &change);
    void StopRing();
    void ExplainFailure();
    void Serve();
    void Frame(const std::string &payload, Clock::time_point readAt);
    void Dropped(const std::string &why);
    void Pause(Clock::duration time);

    const PluginEntryPoints &plugin_;
    host::PluginMonitor &callbacks_;
    host::Console &out_;
    BridgeSettings settings_;
    Shared &shared_;
    // The address as shown in messages. A host containing a colon is put in brackets, so "::1"
    // with port 4444 reads "[::1]:4444". It is built from settings_, so it must stay declared
    // after it.
    const std::string control_;

    Connection connection_;
    NetstringReader reader_;
    // True from Ring(1) until Ring(0) has returned; it decides whether shutdown has a ring to stop
    // and whether the worker is checked.
    bool ringing_ = false;
    bool voiceLost_ = false;  // a speak failure released the plug-in's voice
    bool workerEndNoted_ = false;
    bool dropped_ = false;    // the connection has just been lost
    bool explained_ = false;  // a speak failure has been explained
};

// Zero means success. It is called at start, and again before a ring when a speak failure has cost
// the plug-in its voice.
bool Bridge::ConnectVoice()
{
    out_.Event("> Connect()");
    const int32_t connected = plugin_.Connect();
    out_.Event("< Connect() = " + std::to_string(connected));
    return connected == 0;
}

// Called after a ring stops and when the worker ends early. With no known cause explained_ stays
// false, so a later failure can still be explained.
void Bridge::ExplainFailure()
{
    if (explained_) {
        return;
    }
    // Once: the failures a new user meets first, and the way out.
    switch (callbacks_.Cause()) {
        case host::PluginMonitor::SpeakFailureCause::kNoSoundDevice:
            out_.Error(
                "no sound device could play the speech; start tolvane-announce with --wav FILE "
                "to have it written into a WAV file instead");
            explained_ = true;
            break;
        case host::PluginMonitor::SpeakFailureCause::kWineVoice:
            out_.Error(
                "Wine's system voice cannot speak (E_NOTIMPL); on Windows the calls are heard "
                "through the system voice");
            explained_ = true;
            break;
        case host::PluginMonitor::SpeakFailureCause::kNone:
            break;
    }
}

// The failure is looked at only after Ring(0) has returned, so that one from the last utterance is
// seen too. The voice is not reconnected here but at the next kStart.
void Bridge::StopRing()
{
    out_.Event("> Ring(0)");
    plugin_.Ring(0);
    out_.Event("< Ring(0) returned");
    ringing_ = false;
    ExplainFailure();
    uint32_t result = 0;
    if (callbacks_.SpeakFailure(result)) {
        // The plug-in released its voice; the next call connects again.
        voiceLost_ = true;
    }
}

void Bridge::Apply(const RingChange &change)
{
    switch (change.kind) {
        case RingChange::Kind::kNone:
            return;
        case RingChange::Kind::kStart:
            if (voiceLost_) {
                if (!ConnectVoice()) {
                    out_.Event("! the plug-in has no voice; this call is not announced");
                }
                voiceLost_ = false;
            }
            callbacks_.NewCall();
            workerEndNoted_ = false;
            out_.Event("> SetCallState(1, " + Quoted(change.call.number) + ")");
            plugin_.SetCallState(1, change.call.number.c_str());
            out_.Event("> Ring(1)");
            plugin_.Ring(1);
            ringing_ = true;
            return;
        // The ring goes on and only the number changes. Ring(1) is not repeated and
        // workerEndNoted_ stands, so a worker that has already ended is not reported a second
        // time.
        case RingChange::Kind::kSwitch:
            out_.Event("> SetCallState(1, " + Quoted(change.call.number) + ")");
            plugin_.SetCallState(1, change.call.number.c_str());
            return;
        case RingChange::Kind::kStop:
            StopRing();
            return;
    }
}

// Handles one frame. Frames that came in the same read share one readAt, which is the time of the
// socket read and not of the parsing.
void Bridge::Frame(const std::string &payload, Clock::time_point readAt)
{
    Event event;
    std::string error;
    switch (ParseEvent(payload, event, error)) {
        case ParseStatus::kNoEvent:
            return;
        case ParseStatus::kBad:
            out_.Event("! skipped " + error);
            return;
        case ParseStatus::kEvent:
            break;
    }
    // Call events, without the periodic statistics.
    if (event.eventClass == "call" && event.type != "CALL_RTCP") {
        out_.Event(DescribeEvent(event));
    }
    RingChange change;
    switch (KindOf(event)) {
        case EventKind::kIncoming: {
            if (event.direction != "incoming") {
                return;  // outgoing calls never ring
            }
            if (settings_.incomingRead) {
                settings_.incomingRead(readAt);
            }
            RingingCall call;
            call.id = event.id;
            call.peerUri = event.peerUri;
            call.number = host::ToHostText(NumberFromUri(event.peerUri));
            if (const Contact *contact = MatchContact(settings_.contacts, event.peerUri)) {
                call.description = contact->name;
                call.source = "contacts, line " + std::to_string(contact->line);
            } else if (event.hasPeerDisplayName && !event.peerDisplayName.empty()) {
                call.description = event.peerDisplayName;
                call.source = "display name";
            }
            // The lock ends with this case's block, before Apply below runs, so the worker can
            // finish a lookup while Ring(0) waits for it.
            std::lock_guard<std::mutex> hold(shared_.lock);
            change = shared_.tracker.Incoming(call);
            break;
        }
        // Answering and closing both end the ringing, so they are treated alike; an answered call
        // comes through here again when it closes.
        case EventKind::kAnswered:
        case EventKind::kClosed: {
            std::lock_guard<std::mutex> hold(shared_.lock);
            change = shared_.tracker.Ended(event.id);
            break;
        }
        case EventKind::kOther:
            return;
    }
    Apply(change);
}

// Once the connection is gone the ends of its calls can no longer arrive, so all of them are
// cleared and the ring is stopped. The reader is reset so that half a frame from the old
// connection is not joined to the first bytes of the new one.
void Bridge::Dropped(const std::string &why)
{
    out_.Event("! " + why);
    connection_.Close();
    dropped_ = true;
    reader_.Reset();
    RingChange change;
    {
        std::lock_guard<std::mutex> hold(shared_.lock);
        change = shared_.tracker.Clear();
    }
    Apply(change);
}

// Sleeps in short steps so that a stop request is noticed within about 50 ms. A zero or negative
// time returns at once.
void Bridge::Pause(Clock::duration time)
{
    const auto until = Clock::now() + time;
    while (!StopRequested() && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Each round makes sure there is a connection, reads for at most one slice, handles the complete
// frames and then checks the worker. waitingSaid keeps an outage to one waiting line however many
// attempts fail; connecting clears it.
void Bridge::Serve()
{
    bool waitingSaid = false;
    std::vector<char> buffer(64 * 1024);
    while (!StopRequested()) {
        if (!connection_.IsOpen()) {
            if (dropped_) {
                // baresip drops a client when another one connects: leave
                // the port to it for a second before taking it back.
                dropped_ = false;
                Pause(kRetryInterval);
                continue;
            }
            const auto attempt = Clock::now();
            std::string error;
            if (!connection_.Open(settings_.host, settings_.port, 1000, error)) {
                if (!waitingSaid) {
                    out_.Event("! waiting for baresip at " + control_ + " (" + error + ")");
                    waitingSaid = true;
                }
                // The time the attempt took counts towards the interval: after 300 ms the pause is
                // 700 ms, and after more than a second there is none.
                Pause(kRetryInterval - (Clock::now() - attempt));
                continue;
            }
            waitingSaid = false;
            out_.Event("! connected to baresip at " + control_);
        }

        std::size_t got = 0;
        std::string error;
        const auto status =
            connection_.Read(buffer.data(), buffer.size(), got, kReadSliceMs, error);
        const auto readAt = Clock::now();
        if (status == Connection::ReadStatus::kClosed) {
            Dropped("baresip closed the connection");
            continue;
        }
        if (status == Connection::ReadStatus::kError) {
            Dropped("lost the connection to baresip: " + error);
            continue;
        }
        // A slice that brought no bytes skips this block and still reaches the worker check below.
        if (status == Connection::ReadStatus::kData) {
            reader_.Feed(buffer.data(), got);
            std::string payload;
            // One read can bring several frames or only part of one. The loop takes the complete
            // ones, and the remainder stays in the reader until the next Feed.
            for (;;) {
                const auto framed = reader_.Next(payload, error);
                if (framed == NetstringReader::Status::kMore) {
                    break;
                }
                if (framed == NetstringReader::Status::kBad) {
                    Dropped(error + "; dropping the connection");
                    break;
                }
                Frame(payload, readAt);
            }
        }
        // Checked every round because the worker ends on its own thread; workerEndNoted_ limits
        // the message to one per ring.
        if (ringing_ && !workerEndNoted_ && callbacks_.WorkerEnded()) {
            out_.Event("! the ring worker has ended by itself; the call rings on unannounced");
            workerEndNoted_ = true;
            ExplainFailure();
        }
    }
}

// Returns 2 before any plug-in call when the thread cannot be prepared. After that Disconnect and
// FinishHostThread run on both paths, even when Connect failed.
int Bridge::Run()
{
    std::string error;
    if (!host::PrepareHostThread(error)) {
        out_.Error(error);
        return 2;
    }
    callbacks_.Register(plugin_, settings_.log);

    int status = 0;
    if (ConnectVoice()) {
        Serve();
        out_.Event("! stopping");
        if (ringing_) {
            StopRing();
        }
    } else {
        out_.Error("Connect returned 1: the plug-in has no voice, so no call can be announced");
        status = 1;
    }
    out_.Event("> Disconnect()");
    plugin_.Disconnect();
    connection_.Close();
    host::FinishHostThread();
    return status;
}

}  // namespace

// The returned function captures nothing and reads g_shared at each call, so it can be installed
// before RunBridge has created the calls.
host::Lookup BridgeLookup()
{
    return [](const std::string &number, std::string &description, std::string &note) {
        Shared *shared = g_shared.load();
        if (shared == nullptr) {
            return false;
        }
        // Held until the texts are copied, because `call` points into the tracker, which the host
        // thread may change.
        std::lock_guard<std::mutex> hold(shared->lock);
        const RingingCall *call = shared->tracker.FindByNumber(number);
        if (call == nullptr || call->source.empty()) {
            return false;
        }
        description = host::ToHostText(call->description);
        note = call->source;
        return true;
    };
}

int RunBridge(const PluginEntryPoints &plugin, host::PluginMonitor &callbacks, host::Console &out,
              BridgeSettings settings)
{
    Shared *shared = new Shared;
    // Published before the bridge runs, so lookups find the tracker from the first plug-in call
    // on.
    g_shared = shared;
    Bridge bridge(plugin, callbacks, out, std::move(settings), *shared);
    return bridge.Run();
}

}  // namespace tolvane::announce
