// One connection to an MQTT broker, kept up on a thread of its own through
// Debian's libmosquitto (MQTT 5): the credentials and TLS of the settings,
// a last will, and a retry with back-off while the broker is away or
// refuses.  Said once on the lines: waiting for the broker (and why), a
// refusal (a wrong password, an untrusted certificate), connected, lost.
//
// The connection is shared by what publishes on it and what subscribes: a
// client is told, on the connection's thread and never inside libmosquitto's
// callbacks nor under a lock of the connection's, when the connection is up
// (publish what the broker should hold, subscribe), when it is down, of
// each message that came, and once a second.  Publish may be called from
// any thread and never waits on the network: libmosquitto queues the packet
// and the connection's thread writes it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MqttSettings.h"
#include "SourceLines.h"

struct mosquitto;
struct mosquitto_message;
typedef struct mqtt5__property mosquitto_property;

namespace tolvane::announce::mqtt {

class Broker;

class BrokerClient {
public:
    virtual ~BrokerClient() = default;
    // The connection is up, the first time or again.
    virtual void Connected(Broker &broker) = 0;
    // The connection is down; what is published until Connected is lost.
    virtual void Disconnected(Broker &broker) = 0;
    // A message of a subscription: at most Broker::kMessageLimit bytes;
    // `retained`: the broker held it (not sent just now).
    virtual void Message(Broker &broker, const std::string &topic, const std::string &payload,
                         bool retained) = 0;
    // About once a second while the connection's thread runs.
    virtual void Tick(Broker &broker, std::chrono::steady_clock::time_point now) = 0;
};

class Broker {
public:
    // Larger messages are dropped unread; past the limit of messages waiting
    // for the client, the newest are.
    static constexpr std::size_t kMessageLimit = 16 * 1024;
    static constexpr std::size_t kWaitingLimit = 256;

    // `willTopic` gets `willPayload`, retained, when the connection is lost
    // without a goodbye.  `user` empty: no credentials.
    Broker(MqttSettings settings, std::string clientId, std::string willTopic,
           std::string willPayload, std::string user, std::string password, SourceLines lines);

    // Starts the connection's thread for `client` (which outlives it).  False
    // with the reason in `error` when libmosquitto cannot be set up.
    bool Start(BrokerClient &client, std::string &error);
    // One more client (which outlives the connection), from any thread,
    // before or after Start: told everything the first is from then on, and
    // Connected on the connection's thread as soon as the connection is up
    // (at once when it is up already).
    void Attach(BrokerClient &client);

    // Any thread.  QoS 1; `expirySeconds` (0: none) is the message's MQTT 5
    // expiry.  False when libmosquitto refused it.
    bool Publish(const std::string &topic, const std::string &payload, bool retain,
                 unsigned expirySeconds = 0);
    // From the client's Connected: subscribes to `pattern` with QoS 1.
    bool Subscribe(const std::string &pattern);
    bool Up() const { return up_; }
    // What the connection is to, for lines: "mqtts://host:port".
    const std::string &Name() const { return name_; }

    // At exit: publishes `topic` `payload` retained (when up), waits at most
    // `wait` for the broker to have it, says goodbye and ends the thread.
    void Stop(const std::string &topic, const std::string &payload, std::chrono::milliseconds wait);

private:
    struct Waiting {
        std::string topic;
        std::string payload;
        bool retained = false;
    };
    static void OnConnect(mosquitto *, void *self, int rc, int flags, const mosquitto_property *);
    static void OnDisconnect(mosquitto *, void *self, int rc, const mosquitto_property *);
    static void OnPublish(mosquitto *, void *self, int mid, int rc, const mosquitto_property *);
    static void OnMessage(mosquitto *, void *self, const mosquitto_message *message,
                          const mosquitto_property *);
    static void OnLog(mosquitto *, void *self, int level, const char *text);

    void Run();
    // Hands what the callbacks gathered to the client; false once the
    // broker refused the connection (its reason in `refusal`).
    void Deliver(std::string &refusal);
    std::string Describe(int rc, int error);
    void SayFailure(const std::string &failure, bool lost, bool refused);
    bool Pause(unsigned seconds);

    const MqttSettings settings_;
    const std::string clientId_;
    const std::string willTopic_;
    const std::string willPayload_;
    const std::string user_;
    const std::string password_;
    const SourceLines lines_;
    const std::string name_;
    mosquitto *mosq_ = nullptr;
    std::thread thread_;
    std::atomic<bool> up_{false};
    std::atomic<bool> stopping_{false};

    std::mutex lock_;  // never held while calling libmosquitto or the client
    std::condition_variable changed_;
    bool connected_ = false;       // guarded by lock_: a CONNACK that accepted came
    int refused_ = 0;              // guarded by lock_: the reason of a CONNACK that refused
    std::deque<Waiting> waiting_;  // guarded by lock_
    std::size_t dropped_ = 0;      // guarded by lock_
    std::deque<int> acked_;        // guarded by lock_: the latest messages the broker has
    std::string logged_;           // guarded by lock_: libmosquitto's last error line
    std::vector<BrokerClient *> attached_;  // guarded by lock_: not yet told anything

    // The connection thread's own.
    std::string said_;                     // the failure said last; empty after a connection
    std::vector<BrokerClient *> clients_;  // the first and those attached since
};

}  // namespace tolvane::announce::mqtt
