#include "BaresipSource.h"

#include <utility>
#include <vector>

#include "Backoff.h"
#include "Connection.h"
#include "Events.h"
#include "HostText.h"
#include "Netstring.h"
#include "SystemText.h"
#include "UntrustedText.h"

namespace tolvane::announce::baresip {
namespace {

// Waits while baresip is not there, and after a connection we held was
// dropped: baresip drops its client when another one connects, so this
// leaves the port for a second to a client that came for a command or two
// before taking it back.
constexpr auto kRetryInterval = std::chrono::seconds(1);
constexpr int kConnectTimeoutMs = 1000;
// A connection that baresip drops sooner than this after it was made may
// have been taken back by a client that held the port before us (one that
// waits kRetryInterval, as this one does); two such drops in a row, with
// baresip there to connect to between them, are taken to be.
constexpr auto kSettled = std::chrono::seconds(3);
// The waits after such a drop.  Each attempt takes the port from the other
// client for a moment, so they grow: the first longer than kSettled plus
// kRetryInterval (the holder's connection has then settled when the next
// attempt drops it, and it takes the port back), up to a minute, which is
// also how long taking over may take once the other client is gone.
constexpr unsigned kHeldFirstSeconds = 5;
constexpr unsigned kHeldCeilingSeconds = 60;

}  // namespace

BaresipSource::BaresipSource(std::string host, std::string port, SourceLines lines,
                             std::function<void(Clock::time_point)> incomingRead)
    : host_(std::move(host)),
      port_(std::move(port)),
      control_(support::PrintableSystemText(
          host_.find(':') != std::string::npos ? "[" + host_ + "]:" + port_ : host_ + ":" + port_)),
      say_(std::move(lines)),
      incomingRead_(std::move(incomingRead))
{
}

void BaresipSource::Stop()
{
    stop_ = true;
    wakeup_.Wake();
}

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
            say_(host::ToHostText("! skipped " + error));
            return;
        case ParseStatus::kEvent:
            break;
    }
    // Call events, without the periodic statistics.
    if (event.eventClass == "call" && event.type != "CALL_RTCP") {
        say_(host::ToHostText(DescribeEvent(event)));
    }
    switch (KindOf(event)) {
        case EventKind::kIncoming: {
            if (event.direction != "incoming") {
                return;  // outgoing calls never ring
            }
            if (incomingRead_) {
                incomingRead_(readAt);
            }
            sink.Incoming(Name(), CallFromEvent(event));
            return;
        }
        case EventKind::kAnswered:
            sink.Answered(Name(), event.id);
            return;
        case EventKind::kClosed:
            sink.Ended(Name(), event.id);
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
    bool dropped = false;  // a connection that had settled has just been lost
    // The last connection was dropped before it settled: another client may
    // hold the port.  Then it was, again, and this was said.
    bool suspect = false;
    bool yielding = false;
    Backoff held(kHeldFirstSeconds, kHeldCeilingSeconds);
    Clock::time_point openedAt;
    bool settled = false;      // the current connection has lasted kSettled
    bool connectSaid = false;  // "connected" was said for the current connection
    std::vector<char> buffer(64 * 1024);

    const auto sayConnected = [&] {
        if (!connectSaid) {
            connectSaid = true;
            say_("! connected to baresip at " + control_);
        }
    };
    const auto drop = [&](const std::string &why) {
        if (settled || !suspect) {
            say_.Problem("! " + why);
        } else if (!yielding) {
            say_.Problem("! another client holds baresip's control port at " + control_ +
                         ", which serves one client at a time: waiting for it to let go");
        }
        connection.Close();
        reader.Reset();
        sink.Lost(Name());
        if (settled) {
            dropped = true;
            return;
        }
        yielding = suspect;
        suspect = true;
        Pause(std::chrono::seconds(held.Next()));
    };

    while (!stop_) {
        if (!connection.IsOpen()) {
            if (dropped) {
                dropped = false;
                Pause(kRetryInterval);
                continue;
            }
            const auto attempt = Clock::now();
            std::string error;
            if (!connection.Open(host_, port_, kConnectTimeoutMs, error)) {
                if (!waitingSaid) {
                    say_.Problem("! waiting for baresip at " + control_ + " (" + error + ")");
                    waitingSaid = true;
                }
                // No baresip, so no client holds its port either.
                suspect = false;
                yielding = false;
                held.Reset();
                Pause(kRetryInterval - (Clock::now() - attempt));
                continue;
            }
            waitingSaid = false;
            openedAt = Clock::now();
            settled = false;
            connectSaid = false;
            if (!suspect) {
                sayConnected();  // else once it has settled, or brought a frame
            }
        }

        int timeoutMs = -1;
        if (!settled) {
            const auto left = openedAt + kSettled - Clock::now();
            if (left <= Clock::duration::zero()) {
                settled = true;
                suspect = false;
                yielding = false;
                held.Reset();
                sayConnected();
            } else {
                timeoutMs =
                    static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
            }
        }
        wakeup_.Clear();
        if (stop_) {
            break;
        }
        std::size_t got = 0;
        std::string error;
        const auto status =
            connection.Read(buffer.data(), buffer.size(), got, wakeup_.Handle(), timeoutMs, error);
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
        sayConnected();
        reader.Feed(buffer.data(), got);
        std::string payload;
        for (;;) {
            const auto framed = reader.Next(payload, error);
            if (framed == NetstringReader::Status::kMore) {
                break;
            }
            if (framed == NetstringReader::Status::kBad) {
                // Not the other client's doing: said whether or not the
                // connection had settled.
                settled = true;
                drop(error + "; dropping the connection");
                break;
            }
            Frame(sink, payload, readAt);
        }
    }
    return 0;
}

}  // namespace tolvane::announce::baresip
