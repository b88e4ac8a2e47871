/*
 * Keeps one MQTT 5 connection to a broker on a thread of its own and passes what arrives to the
 * attached clients. The library's callbacks only note events under lock_; after each turn of the
 * network loop Deliver takes those notes and calls the clients with the lock released, so a
 * handler may itself call Attach. Start sets everything up and launches the thread, which
 * connects, loops and, after a failure, waits longer and longer before it tries again. Stop sends
 * a last message, gives the broker a bounded time to acknowledge it, and joins the thread.
 */
#include "Broker.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "Backoff.h"
#include "SystemError.h"
#include "SystemText.h"
#include "UntrustedText.h"

namespace tolvane::announce::mqtt {
namespace {

// A lost broker is tried again after 1 s, then 2, 4 ... up to a minute.
constexpr unsigned kFirstRetrySeconds = 1;
constexpr unsigned kRetryCeilingSeconds = 60;
constexpr int kKeepAliveSeconds = 30;
// One turn of the loop waits at most this long for the network, so ticks and a stop are still
// looked at when nothing arrives.
constexpr int kLoopMs = 250;
constexpr std::size_t kLoggedLimit = 300;
// Each acknowledged publish adds an id, but only Stop looks for one. The newest 64 keep the list
// bounded, and Stop finds its own unless 64 later ones arrive before it looks.
constexpr std::size_t kAckedKept = 64;

std::string BrokerName(const MqttSettings &settings)
{
    const bool v6 = settings.host.find(':') != std::string::npos;
    return std::string(settings.tls ? "mqtts://" : "mqtt://") + (v6 ? "[" : "") +
           support::EscapeControls(settings.host) + (v6 ? "]" : "") + ":" +
           std::to_string(settings.port);
}

}  // namespace

// name_ is built from the member settings_, since the parameter has been moved from by then;
// settings_ must therefore be declared before name_ in the class.
Broker::Broker(MqttSettings settings, std::string clientId, std::string willTopic,
               std::string willPayload, std::string user, std::string password, SourceLines lines)
    : settings_(std::move(settings)),
      clientId_(std::move(clientId)),
      willTopic_(std::move(willTopic)),
      willPayload_(std::move(willPayload)),
      user_(std::move(user)),
      password_(std::move(password)),
      lines_(std::move(lines)),
      name_(BrokerName(settings_))
{
}

bool Broker::Start(BrokerClient &client, std::string &error)
{
    // No lock is needed: the thread does not run yet, and once it does clients_ is its own. Later
    // clients go through Attach.
    clients_.push_back(&client);
    mosquitto_lib_init();  // before any other thread of ours uses the library
    // The session is a clean one: the broker forgets the subscriptions when the connection ends,
    // so they have to be made again after each connect. The last argument is what the callbacks
    // get back as self.
    mosq_ = mosquitto_new(clientId_.c_str(), true, this);
    if (mosq_ == nullptr) {
        error = "cannot set up the MQTT client: " + support::SystemErrorText(errno);
        return false;
    }
    const auto fail = [&](const char *what, int rc) {
        error =
            std::string("cannot set up the MQTT client (") + what + "): " + mosquitto_strerror(rc);
        return false;
    };
    // The expiry that Publish can set on a message exists only from MQTT 5 on.
    int rc = mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    if (rc != MOSQ_ERR_SUCCESS) {
        return fail("MQTT 5", rc);
    }
    // Publish is called from other threads; this thread runs the loop.
    mosquitto_threaded_set(mosq_, true);
    // The will travels in the connect request, so it has to be set before the thread connects. The
    // broker publishes it, retained and with QoS 1, when the connection ends without a proper
    // disconnect.
    rc = mosquitto_will_set_v5(mosq_, willTopic_.c_str(), static_cast<int>(willPayload_.size()),
                               willPayload_.data(), 1, true, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
        return fail("the last will", rc);
    }
    // Without a user the client connects anonymously, and a password alone is ignored.
    if (!user_.empty()) {
        rc = mosquitto_username_pw_set(mosq_, user_.c_str(), password_.c_str());
        if (rc != MOSQ_ERR_SUCCESS) {
            return fail("the credentials", rc);
        }
    }
    if (settings_.tls) {
        if (settings_.caPath.empty()) {
            rc = mosquitto_int_option(mosq_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        } else {
            rc = mosquitto_tls_set(mosq_, settings_.caPath.c_str(), nullptr, nullptr, nullptr,
                                   nullptr);
        }
        if (rc != MOSQ_ERR_SUCCESS) {
            error = "cannot use the certificate authorities " +
                    (settings_.caPath.empty()
                         ? std::string("of the system")
                         : "in " + support::PrintableSystemText(settings_.caPath)) +
                    ": " + mosquitto_strerror(rc);
            return false;
        }
        // The server's certificate is checked against them, and its name
        // against the host's (libmosquitto's default, never turned off).
        rc = mosquitto_tls_opts_set(mosq_, 1, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            return fail("TLS", rc);
        }
    }
    mosquitto_connect_v5_callback_set(mosq_, &Broker::OnConnect);
    mosquitto_disconnect_v5_callback_set(mosq_, &Broker::OnDisconnect);
    mosquitto_publish_v5_callback_set(mosq_, &Broker::OnPublish);
    mosquitto_message_v5_callback_set(mosq_, &Broker::OnMessage);
    mosquitto_log_callback_set(mosq_, &Broker::OnLog);
    // Started last, when the options and callbacks it relies on are in place; a failure above
    // returns with no thread running.
    thread_ = std::thread([this] { Run(); });
    return true;
}

// Callable from any thread: the client is only parked here, and Deliver moves it to clients_ on
// the loop's thread. The pointer is kept, so the client must outlive that thread.
void Broker::Attach(BrokerClient &client)
{
    std::lock_guard<std::mutex> hold(lock_);
    attached_.push_back(&client);
}

// True means that the library took the message, not that the broker has it: with QoS 1 the
// acknowledgement comes later, through OnPublish.
bool Broker::Publish(const std::string &topic, const std::string &payload, bool retain,
                     unsigned expirySeconds)
{
    mosquitto_property *properties = nullptr;
    // An expiry of 0 adds no property, and the message does not expire.
    if (expirySeconds != 0 &&
        mosquitto_property_add_int32(&properties, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL,
                                     expirySeconds) != MOSQ_ERR_SUCCESS) {
        return false;
    }
    const int rc =
        mosquitto_publish_v5(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), 1, retain, properties);
    // The list stays ours whether or not the publish succeeded, so it is freed before the result
    // is looked at.
    mosquitto_property_free_all(&properties);
    return rc == MOSQ_ERR_SUCCESS;
}

// True says that the request was sent, not that the broker granted it.
bool Broker::Subscribe(const std::string &pattern)
{
    return mosquitto_subscribe_v5(mosq_, nullptr, pattern.c_str(), 1, 0, nullptr) ==
           MOSQ_ERR_SUCCESS;
}

void Broker::OnConnect(mosquitto *, void *self, int rc, int, const mosquitto_property *)
{
    auto *broker = static_cast<Broker *>(self);
    std::lock_guard<std::mutex> hold(broker->lock_);
    // The code is the broker's answer to the connect request. As 0 means accepted, a refused_ of 0
    // can stand for no refusal.
    if (rc == 0) {
        broker->connected_ = true;
    } else {
        broker->refused_ = rc;
    }
}

// Nothing to note: Run learns of a lost connection from the code mosquitto_loop returns.
void Broker::OnDisconnect(mosquitto *, void *, int, const mosquitto_property *) {}

void Broker::OnPublish(mosquitto *, void *self, int mid, int, const mosquitto_property *)
{
    auto *broker = static_cast<Broker *>(self);
    {
        std::lock_guard<std::mutex> hold(broker->lock_);
        broker->acked_.push_back(mid);
        if (broker->acked_.size() > kAckedKept) {
            broker->acked_.pop_front();
        }
    }
    broker->changed_.notify_all();
}

void Broker::OnMessage(mosquitto *, void *self, const mosquitto_message *message,
                       const mosquitto_property *)
{
    auto *broker = static_cast<Broker *>(self);
    std::lock_guard<std::mutex> hold(broker->lock_);
    // The negative length is ruled out first, as the cast would turn it into a huge one. A full
    // queue drops the new message and keeps those already waiting.
    if (message->payloadlen < 0 || static_cast<std::size_t>(message->payloadlen) > kMessageLimit ||
        broker->waiting_.size() >= kWaitingLimit || message->topic == nullptr) {
        ++broker->dropped_;
        return;
    }
    // Copied, because the library frees the message once the callback returns.
    Waiting waiting;
    waiting.topic = message->topic;
    waiting.payload.assign(static_cast<const char *>(message->payload),
                           static_cast<std::size_t>(message->payloadlen));
    waiting.retained = message->retain;
    broker->waiting_.push_back(std::move(waiting));
}

void Broker::OnLog(mosquitto *, void *self, int level, const char *text)
{
    // Only the latest error is kept, for Describe: a TLS return code alone does not tell what went
    // wrong.
    if ((level & MOSQ_LOG_ERR) == 0 || text == nullptr) {
        return;
    }
    auto *broker = static_cast<Broker *>(self);
    std::lock_guard<std::mutex> hold(broker->lock_);
    broker->logged_ = std::string(text).substr(0, kLoggedLimit);
}

// The caller passes the errno it saved right after the failing call, since later calls may change
// it. Taking logged_ also empties it, so that an old error does not explain a later failure.
std::string Broker::Describe(int rc, int error)
{
    std::string logged;
    {
        std::lock_guard<std::mutex> hold(lock_);
        logged.swap(logged_);
    }
    switch (rc) {
        case MOSQ_ERR_ERRNO:
            return support::SystemErrorText(error);
        case MOSQ_ERR_EAI:
            return "cannot find the host " + support::EscapeControls(settings_.host);
        case MOSQ_ERR_TLS:
            if (logged.find("certificate verify failed") != std::string::npos) {
                return "its certificate is not trusted (" + support::EscapeControls(logged) +
                       "); --mqtt-ca FILE names the authority that signed it";
            }
            return "TLS failed" +
                   (logged.empty() ? "" : " (" + support::EscapeControls(logged) + ")");
        default:
            return mosquitto_strerror(rc);
    }
}

// For example, an unknown host is said, a timeout after it is not, a rejected password is, and the
// same rejection again is not. said_ is emptied on a connection, which makes the next failure news
// again.
void Broker::SayFailure(const std::string &failure, bool lost, bool refused)
{
    if (lost) {
        said_ = failure;
        lines_.Problem("! lost the MQTT broker at " + name_ + " (" + failure +
                       "): trying again; the calls are announced meanwhile");
        return;
    }
    // One line while it stays away; a refusal (a password, a certificate)
    // is said whenever it is a new one.
    if (failure == said_ || (!refused && !said_.empty())) {
        return;
    }
    said_ = failure;
    lines_.Problem("! waiting for the MQTT broker at " + name_ + " (" + failure +
                   "); the calls are announced meanwhile");
}

// Takes all notes in one short hold of the lock, leaving empty ones behind, then acts on them in a
// fixed order: a client hears Connected before the messages of the same turn. `refusal` is written
// only when there is one, so it lasts over later turns until Run reads it.
void Broker::Deliver(std::string &refusal)
{
    bool connected = false;
    int refused = 0;
    std::deque<Waiting> waiting;
    std::size_t dropped = 0;
    std::vector<BrokerClient *> attached;
    {
        std::lock_guard<std::mutex> hold(lock_);
        attached.swap(attached_);
        std::swap(connected, connected_);
        std::swap(refused, refused_);
        waiting.swap(waiting_);
        std::swap(dropped, dropped_);
    }
    clients_.insert(clients_.end(), attached.begin(), attached.end());
    // After a new connection the clients just attached are in clients_ already and are told with
    // the rest; the other branch is only for those who join a standing one, so none is told twice.
    if (connected) {
        up_ = true;
        said_.clear();
        lines_("! connected to the MQTT broker at " + name_);
        for (BrokerClient *client : clients_) {
            client->Connected(*this);
        }
    } else if (up_) {
        for (BrokerClient *client : attached) {
            client->Connected(*this);  // it came while the connection was up
        }
    }
    if (refused != 0) {
        refusal = "it refused " +
                  (user_.empty() ? std::string("a client without credentials")
                                 : "the user " + support::EscapeControls(user_)) +
                  ": " + mosquitto_reason_string(refused);
        if (refused == MQTT_RC_BAD_USERNAME_OR_PASSWORD || refused == MQTT_RC_NOT_AUTHORIZED) {
            refusal += "; see --mqtt-credentials";
        }
    }
    if (dropped != 0) {
        lines_("! dropped " + std::to_string(dropped) + " MQTT message" +
               (dropped == 1 ? "" : "s") + " larger than " + std::to_string(kMessageLimit) +
               " bytes or past " + std::to_string(kWaitingLimit) + " waiting");
    }
    // Every client gets every message, whoever subscribed to it; telling the topics apart is left
    // to them.
    for (const Waiting &message : waiting) {
        for (BrokerClient *client : clients_) {
            client->Message(*this, message.topic, message.payload, message.retained);
        }
    }
}

// False when stopping. An acknowledgement wakes changed_ too, and the predicate keeps that from
// cutting the pause short.
bool Broker::Pause(unsigned seconds)
{
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_for(hold, std::chrono::seconds(seconds), [this] { return stopping_.load(); });
    return !stopping_;
}

void Broker::Run()
{
    Backoff backoff(kFirstRetrySeconds, kRetryCeilingSeconds);
    bool first = true;
    auto nextTick = std::chrono::steady_clock::now();
    const auto tick = [&] {
        const auto now = std::chrono::steady_clock::now();
        // At most one tick a second, counted from the last one: after a stall of three seconds
        // there is one tick, not three.
        if (now >= nextTick) {
            nextTick = now + std::chrono::seconds(1);
            for (BrokerClient *client : clients_) {
                client->Tick(*this, now);
            }
        }
    };
    while (!stopping_) {
        // The first connect hands over the host and port, which a reconnect reuses. Either returns
        // before the broker has answered; up_ is set only once Deliver sees OnConnect's note.
        int rc = first ? mosquitto_connect_bind_async(mosq_, settings_.host.c_str(), settings_.port,
                                                      kKeepAliveSeconds, nullptr)
                       : mosquitto_reconnect_async(mosq_);
        int error = errno;
        first = false;
        std::string refusal;
        bool wasUp = false;
        while (rc == MOSQ_ERR_SUCCESS && !stopping_) {
            rc = mosquitto_loop(mosq_, kLoopMs, 1);
            error = errno;
            Deliver(refusal);
            // Remembered apart from up_, which is cleared before the failure is said: it tells a
            // lost connection from one that never came about.
            wasUp = wasUp || up_;
            if (up_) {
                backoff.Reset();
            }
            tick();
        }
        if (up_) {
            up_ = false;
            for (BrokerClient *client : clients_) {
                client->Disconnected(*this);
            }
        }
        if (stopping_) {
            break;
        }
        // A TLS failure counts as a refusal, so a new certificate problem is said even after
        // another failure was.
        const bool refused = !refusal.empty() || rc == MOSQ_ERR_TLS;
        SayFailure(refusal.empty() ? Describe(rc, error) : refusal, wasUp, refused);
        const unsigned wait = backoff.Next();
        // Waited in steps of a second so that the clients go on ticking while the broker is away:
        // a wait of 4 s is four pauses, with a tick tried before each.
        for (unsigned waited = 0; waited < wait && !stopping_; ++waited) {
            tick();
            if (!Pause(1)) {
                break;
            }
        }
    }
}

// Not to be called from a client's handler: those run on the very thread that is joined here. The
// message is sent before the disconnect because a proper disconnect makes the broker discard the
// will.
void Broker::Stop(const std::string &topic, const std::string &payload,
                  std::chrono::milliseconds wait)
{
    if (mosq_ == nullptr) {
        return;
    }
    if (up_) {
        int mid = 0;
        if (mosquitto_publish_v5(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                 payload.data(), 1, true, nullptr) == MOSQ_ERR_SUCCESS) {
            std::unique_lock<std::mutex> hold(lock_);
            // The acknowledgement may come before the lock is taken; acked_ has kept its id, so it
            // is not missed.
            changed_.wait_for(hold, wait, [&] {
                return std::find(acked_.begin(), acked_.end(), mid) != acked_.end() || !up_;
            });
        }
    }
    stopping_ = true;
    {
        std::lock_guard<std::mutex> hold(lock_);  // a Pause between its test and its wait
    }
    changed_.notify_all();
    mosquitto_disconnect(mosq_);
    // After a Start that failed halfway there is a mosq_ but no thread.
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace tolvane::announce::mqtt
