// This desk's calls on an MQTT broker, under PREFIX/NODE/:
//   status            "online" (retained), "offline" at exit, and as the
//                     connection's last will when the announcer dies;
//   line/LINE/state   each line's state (retained JSON): "ringing",
//                     "talking" or "idle", with the call's record so far;
//                     a state other than idle expires on the broker
//                     (MQTT 5) unless renewed, so no call rings there for
//                     long after an announcer that died;
//   event             one JSON object per call event, not retained: its
//                     "event_type" (ringing, answered, missed, given-up,
//                     blocked, quiet, ended) and the call log's fields.
// With discovery, Home Assistant's MQTT discovery messages: one device for
// the node, an event entity for its calls and a sensor for each line; sent
// again when Home Assistant says it is back ("online" on
// homeassistant/status).
//
// Nothing here waits on the broker: a change is published at once when the
// broker is there, kept when it is not.  While it is away every line's
// latest state is kept, and the events in a bounded queue; when it comes
// back the states are published again and the queued events sent, except
// "ringing" for calls that no longer ring.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "Broker.h"
#include "CallRecorder.h"
#include "MqttOptions.h"
#include "MqttSettings.h"
#include "SourceLines.h"

namespace tolvane::announce::mqtt {

class Publisher : public CallObserver, public BrokerClient, public Publishing {
public:
    // A non-idle state lives this long on the broker unless renewed, and is
    // renewed this often while it lasts.
    static constexpr unsigned kStateExpirySeconds = 15;
    static constexpr std::chrono::seconds kRenewal{5};
    // The most lines with topics of their own, and events kept while the
    // broker is away.
    static constexpr std::size_t kLineLimit = 64;
    static constexpr std::size_t kQueuedLimit = 100;

    Publisher(const MqttSettings &settings, std::string version, SourceLines lines);
    // Connects as `user` (none when empty).
    bool Start(const std::string &user, const std::string &password, std::string &error);

    // The topics, for tests and the bench.
    std::string Topic(const std::string &rest) const { return base_ + rest; }

    // CallObserver, from any thread.
    void Began(const std::string &id, const calllog::CallRecord &record, bool blocked,
               bool quiet) override;
    void Answered(const std::string &source, const std::string &id) override;
    void Blocked(const std::string &source, const std::string &id) override;
    void Ended(const std::string &id, const calllog::CallRecord &record) override;

    // BrokerClient, on the connection's thread.
    void Connected(Broker &broker) override;
    void Disconnected(Broker &broker) override;
    void Message(Broker &broker, const std::string &topic, const std::string &payload,
                 bool retained) override;
    void Tick(Broker &broker, std::chrono::steady_clock::time_point now) override;

    // Publishing.
    CallObserver &Calls() override { return *this; }
    Broker &Connection() override { return *broker_; }
    const MqttSettings &Settings() const override { return settings_; }
    const std::string &Node() const override { return node_; }
    void Stop() override;

private:
    struct Call {
        std::string id;
        calllog::CallRecord record;
        bool blocked = false;
        bool quiet = false;
        bool talking = false;
        std::string answered;  // when, RFC 3339
        std::uint64_t order = 0;
    };
    struct Line {
        std::string level;                  // its topic level
        std::string name;                   // its label, else the line
        std::map<std::string, Call> calls;  // those that ring or go on, by key
        Call last;                          // the last that ended
        bool busy = false;                  // its state is not idle
        std::string state;                  // the state's JSON
        std::chrono::steady_clock::time_point sent;
    };
    struct Queued {
        std::string key;
        bool ringing = false;
        std::string payload;
    };

    static std::string Key(const std::string &source, const std::string &id);
    // The line of `record`, made when new; null past kLineLimit.
    Line *LineLocked(const calllog::CallRecord &record);
    Line *FindLocked(const std::string &key);
    void UpdateLocked(Line &line);
    void SendStateLocked(Line &line);
    void EventLocked(const char *type, const std::string &key, const Call &call);
    void DiscoveryLocked(const Line *only);

    const MqttSettings settings_;
    const std::string node_;
    const std::string version_;
    const std::string base_;  // PREFIX/NODE/
    const SourceLines lines_;
    Broker *broker_ = nullptr;  // never destroyed

    std::mutex lock_;
    bool online_ = false;                        // guarded by lock_
    std::map<std::string, Line> byLine_;         // guarded by lock_: by the line as it came
    std::map<std::string, std::string> lineOf_;  // guarded by lock_: call key -> line
    std::deque<Queued> queued_;                  // guarded by lock_
    std::uint64_t begun_ = 0;                    // guarded by lock_
    std::size_t droppedEvents_ = 0;              // guarded by lock_: said on the next tick
    bool tooManyLines_ = false;                  // guarded by lock_
    bool tooManySaid_ = false;                   // guarded by lock_
};

}  // namespace tolvane::announce::mqtt
