/*
 * Keeps one connection to baresip, cuts what it reads into netstring frames, parses each as an
 * event and passes ringing, answered and ended calls to the sink. Connection and reader are locals
 * of Run, so other threads reach the loop through stop_ and the wake-up alone. Before each wait
 * the wake-up is cleared and stop_ tested after it, which together with the order in Stop keeps a
 * stop from being missed. A lost connection is told to the sink before the next attempt.
 */
#include "BaresipSource.h"

#include <utility>
#include <vector>

#include "Connection.h"
#include "Events.h"
#include "HostText.h"
#include "Netstring.h"
#include "UntrustedText.h"

namespace tolvane::announce::baresip {
namespace {

constexpr const char *kSource = "baresip";
// baresip drops a client when another one connects; a client that is
// refused, or dropped, tries again after this.
constexpr auto kRetryInterval = std::chrono::seconds(1);
constexpr int kConnectTimeoutMs = 1000;

}  // namespace

// control_ is built from host_ and port_, so it must stay declared after them. A host with a colon
// gets brackets: "::1" and "4444" give "[::1]:4444".
BaresipSource::BaresipSource(std::string host, std::string port, SourceLines lines,
                             std::function<void(Clock::time_point)> incomingRead)
    : host_(std::move(host)),
      port_(std::move(port)),
      control_(host_.find(':') != std::string::npos ? "[" + host_ + "]:" + port_
                                                    : host_ + ":" + port_),
      say_(std::move(lines)),
      incomingRead_(std::move(incomingRead))
{
}

void BaresipSource::Stop()
{
    // Set before the wake-up: a loop woken earlier would find stop_ false and wait again.
    stop_ = true;
    wakeup_.Wake();
}

// Works towards a fixed end, so a wait that ends early is resumed for the rest only. A zero or
// negative time returns at once, which Run relies on.
void BaresipSource::Pause(Clock::duration time)
{
    const auto until = Clock::now() + time;
    while (!stop_) {
        const auto left = until - Clock::now();
        if (left <= Clock::duration::zero()) {
            return;
        }
        wakeup_.Clear();
        if (stop_) {
            return;
        }
        // Rounded up, so that 0.4 ms left becomes a wait of 1 ms and not of 0, which could spin.
        wakeup_.Wait(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    }
}

void BaresipSource::Frame(CallSink &sink, const std::string &payload, Clock::time_point readAt)
{
    Event event;
    std::string error;
    switch (ParseEvent(payload, event, error)) {
        case ParseStatus::kNoEvent:
            return;
        case ParseStatus::kBad:
            // Only this payload is lost: the framing around it was intact, so the connection goes
            // on.
            say_(host::ToHostText("! skipped " + error));
            return;
        case ParseStatus::kEvent:
            break;
    }
    // Call events, without the periodic statistics.
    if (event.eventClass == "call" && event.type != "CALL_RTCP") {
        // Said before the kinds are told apart, so outgoing calls and call events of kind kOther
        // show too.
        say_(host::ToHostText(DescribeEvent(event)));
    }
    switch (KindOf(event)) {
        case EventKind::kIncoming: {
            if (event.direction != "incoming") {
                return;  // outgoing calls never ring
            }
            // Calling an empty std::function would throw.
            if (incomingRead_) {
                incomingRead_(readAt);
            }
            IncomingCall call;
            call.id = event.id;
            call.caller = ReadSipUri(event.peerUri);
            // baresip hands the display name over with its SIP quoted-pairs.
            call.caller.displayName = host::UndoQuotedPairs(event.peerDisplayName);
            call.caller.hasDisplayName = event.hasPeerDisplayName;
            call.line = event.accountAor;
            sink.Incoming(kSource, call);
            return;
        }
        // Direction is not checked here or for kClosed, so the sink also gets ids of outgoing
        // calls that Incoming never announced.
        case EventKind::kAnswered:
            sink.Answered(kSource, event.id);
            return;
        case EventKind::kClosed:
            sink.Ended(kSource, event.id);
            return;
        case EventKind::kOther:
            return;
    }
}

int BaresipSource::Run(CallSink &sink)
{
    Connection connection;
    NetstringReader reader;
    bool waitingSaid = false;
    bool dropped = false;  // the connection has just been lost
    std::vector<char> buffer(64 * 1024);

    // Ends the current stream. The reader must be reset, or half a frame of the old connection
    // would be joined to the first bytes of the next one.
    const auto drop = [&](const std::string &why) {
        say_.Problem("! " + why);
        connection.Close();
        reader.Reset();
        dropped = true;
        sink.Lost(kSource);
    };

    while (!stop_) {
        if (!connection.IsOpen()) {
            if (dropped) {
                // Leave the port to whoever took it for a second before
                // taking it back.
                dropped = false;
                Pause(kRetryInterval);
                continue;
            }
            const auto attempt = Clock::now();
            std::string error;
            if (!connection.Open(host_, port_, kConnectTimeoutMs, error)) {
                // Said once for a run of failed attempts; a successful connection rearms it.
                if (!waitingSaid) {
                    say_.Problem("! waiting for baresip at " + control_ + " (" + error + ")");
                    waitingSaid = true;
                }
                // The attempt counts towards the interval: one that failed after 300 ms is
                // followed by a pause of 700 ms, one that took over a second by none.
                Pause(kRetryInterval - (Clock::now() - attempt));
                continue;
            }
            waitingSaid = false;
            say_("! connected to baresip at " + control_);
        }

        wakeup_.Clear();
        if (stop_) {
            break;
        }
        std::size_t got = 0;
        std::string error;
        const auto status =
            connection.Read(buffer.data(), buffer.size(), got, wakeup_.Handle(), error);
        // Taken before any parsing; all frames completed by this read share it.
        const auto readAt = Clock::now();
        switch (status) {
            case Connection::ReadStatus::kWoken:
                continue;
            case Connection::ReadStatus::kClosed:
                drop("baresip closed the connection");
                continue;
            case Connection::ReadStatus::kError:
                drop("lost the connection to baresip: " + error);
                continue;
            case Connection::ReadStatus::kData:
                break;
        }
        reader.Feed(buffer.data(), got);
        std::string payload;
        // One read may complete several frames or none, so the reader is emptied before the next
        // wait. stop_ is not tested here: frames already read are still delivered.
        for (;;) {
            const auto framed = reader.Next(payload, error);
            if (framed == NetstringReader::Status::kMore) {
                break;
            }
            if (framed == NetstringReader::Status::kBad) {
                drop(error + "; dropping the connection");
                break;
            }
            Frame(sink, payload, readAt);
        }
    }
    return 0;
}

}  // namespace tolvane::announce::baresip
