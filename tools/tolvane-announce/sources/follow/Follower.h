// The calls other desks publish on the broker (--follow NODE, or '+' for
// every node), as a call source: one softphone or one watched extension
// heard on every desk.  It reads what each followed node's Publisher sends
// under PREFIX/NODE/:
//   event            "ringing" starts a call, "answered" answers it, every
//                    other end ("given-up", "ended", "blocked", "quiet")
//                    ends it, "missed" forgets it;
//   line/LINE/state  "ringing" or "talking" renews the line's calls (and
//                    starts one this desk has not heard of: one that rang
//                    before it came); "idle" ends them;
//   status           "offline" (a goodbye, or the node's last will) forgets
//                    every call of the node.
// A call that is not renewed for as long as a state lives on the broker is
// forgotten too: no followed call rings for ever.  Retained messages are
// not taken (what the broker kept may be long over); a call that rang
// before this desk subscribed is heard with its next renewal.
//
// Whoever may publish on the broker is a stranger: each message is bounded
// (the Broker's 16 KiB), read as JSON without exceptions, its texts
// decoded, bounded and handed over as any caller's (the announcer cuts and
// escapes them); a node rings at most kCallsPerNode calls at once and
// starts at most kNewCallBurst at once, then one every kNewCallEvery; at
// most kNodeLimit nodes are known; what it skips is said, at most a line
// every few seconds.
//
// The messages come on the connection's thread and are handled on Run's:
// the sink is told from there, never under a lock of the follower's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Broker.h"
#include "CallSource.h"
#include "MqttSettings.h"
#include "Registry.h"
#include "SourceLines.h"

namespace tolvane::announce::follow {

extern const SourcePlugin kPlugin;

class Follower : public CallSource, public mqtt::BrokerClient {
public:
    static constexpr std::size_t kNodeLimit = 64;
    static constexpr std::size_t kCallsPerNode = 8;
    static constexpr std::size_t kNewCallBurst = 20;
    static constexpr std::chrono::seconds kNewCallEvery{1};
    static constexpr std::size_t kQueueLimit = mqtt::Broker::kWaitingLimit;
    // A publisher renews a call's state every 5 s; one not renewed for
    // this long is over.
    static constexpr std::chrono::seconds kUnrenewed{15};
    static constexpr std::chrono::seconds kSkippedEvery{10};

    // Follows `nodes` ("+": every node) under the prefix of `settings` on
    // `broker`; `self` is this desk's node, never followed.
    Follower(const mqtt::MqttSettings &settings, std::vector<std::string> nodes, std::string self,
             mqtt::Broker &broker, SourceLines lines);

    // CallSource.  Each call's source is "follow:NODE" (kFollowedSource).
    const char *Name() const override;
    int Run(CallSink &sink) override;
    void Stop() override;

    // BrokerClient, on the connection's thread.
    void Connected(mqtt::Broker &broker) override;
    void Disconnected(mqtt::Broker &) override {}
    void Message(mqtt::Broker &broker, const std::string &topic, const std::string &payload,
                 bool retained) override;
    void Tick(mqtt::Broker &, std::chrono::steady_clock::time_point) override {}

private:
    using Clock = std::chrono::steady_clock;
    struct Call {
        std::string level;  // its line's topic level
        bool answered = false;
        Clock::time_point renewed;
    };
    struct Node {
        bool offline = false;
        std::map<std::string, Call> calls;
        std::deque<std::string> ended;  // the latest calls ended, never started again
        double tokens = kNewCallBurst;  // new calls it may start now
        Clock::time_point refilled;
    };
    struct Waiting {
        std::string topic;
        std::string payload;
    };
    // What an event or a state says of its call, read and bounded.
    struct Report {
        std::string kind;  // the event's type, or the state
        std::string id;    // SOURCE/ID: the call's source and id at its node
        std::string line;
        std::string number;
        std::string name;
        bool withheld = false;
        bool blocked = false;
    };

    void Handle(const Waiting &message, Clock::time_point now);
    void Status(const std::string &name, Node &node, const std::string &payload);
    void Event(const std::string &name, Node &node, const Report &report, Clock::time_point now);
    void State(const std::string &name, Node &node, const std::string &level, const Report &report,
               Clock::time_point now);
    // Reads `payload` into `report`; false (said) when it is not one.
    bool Read(const std::string &name, const std::string &payload, const char *kindField,
              Report &report, Clock::time_point now);
    // Starts the call `report` tells of, unless it is known, has ended, or
    // is past the node's limits.
    void Start(const std::string &name, Node &node, const Report &report, Clock::time_point now);
    void End(const std::string &name, Node &node, const std::string &id, bool forgotten);
    void Expire(Clock::time_point now);
    void Skip(const std::string &name, const std::string &why, Clock::time_point now);
    Node *NodeOf(const std::string &name, Clock::time_point now);

    const std::vector<std::string> nodes_;
    const std::string self_;
    const std::string prefix_;  // PREFIX/
    const bool everyNode_;
    mqtt::Broker &broker_;
    const SourceLines lines_;

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Waiting> waiting_;  // guarded by lock_
    std::size_t dropped_ = 0;      // guarded by lock_
    bool stopping_ = false;        // guarded by lock_

    // Run's own.
    CallSink *sink_ = nullptr;
    std::map<std::string, Node> known_;
    bool tooManyNodes_ = false;
    std::size_t skipped_ = 0;  // not said yet
    Clock::time_point skippedSaid_;
};

}  // namespace tolvane::announce::follow
