/*
 * Publishes this desk's calls on the broker and describes them to Home Assistant. Began, Answered
 * and Ended each send an event and bring the retained state of the call's line up to date; Blocked
 * changes the state only. They share the calls and lines with the connection's callbacks under
 * lock_, which the methods named Locked expect to be held. While online_ is false nothing is sent:
 * a line keeps just its latest state, events wait in a bounded queue, and Connected sends both.
 * Start has to come first, as it makes the connection the others use.
 */
#include "Publisher.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <utility>

#include "CallTime.h"
#include "NeverDestroyed.h"

namespace tolvane::announce::mqtt {
namespace {

using Json = nlohmann::ordered_json;  // the fields in the order written

constexpr char kBirthTopic[] = "homeassistant/status";
constexpr auto kStopWait = std::chrono::milliseconds(2000);
// The event types declared to Home Assistant. Ended sends the record's outcome as the type of an
// unanswered call, so a new outcome has to be added here as well.
const char *const kEventTypes[] = {"ringing", "answered", "missed", "given-up",
                                   "blocked", "quiet",    "ended"};

// One compact line. Bytes that are not valid UTF-8, as a caller's name may hold, are replaced; by
// default the library would throw on them.
std::string Dump(const Json &json)
{
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The call log's own fields of `record`, as the log writes them.
Json RecordFields(const calllog::CallRecord &record)
{
    // Parsed without exceptions: a line that cannot be read gives no fields instead of ending the
    // call's handling.
    Json fields = Json::parse(calllog::ToJsonLine(record), nullptr, false);
    return fields.is_object() ? fields : Json::object();
}

std::string Now()
{
    return calllog::Rfc3339(std::time(nullptr));
}

}  // namespace

// base_ is built from node_, so node_ has to be declared before it in the class. Prefix "tolvane"
// and node "desk1" give "tolvane/desk1/".
Publisher::Publisher(const MqttSettings &settings, std::string version, SourceLines lines)
    : settings_(settings),
      node_(settings.node.empty() ? DefaultNodeName() : settings.node),
      version_(std::move(version)),
      base_(settings.prefix + "/" + node_ + "/"),
      lines_(std::move(lines))
{
}

// The last will is the same "offline" on the status topic that Stop publishes, so a crash and an
// orderly exit look alike to readers. The client id comes from the node: a broker drops the older
// of two connections with the same id, so desks on one broker need different nodes.
bool Publisher::Start(const std::string &user, const std::string &password, std::string &error)
{
    // Set before the connection starts, because Connected, on the connection's thread, already
    // publishes through broker_.
    broker_ = &support::NeverDestroyed<Broker>(settings_, "tolvane-" + node_, Topic("status"),
                                               "offline", user, password, lines_);
    return broker_->Start(*this, error);
}

// The NUL keeps the two parts apart: source "a" with id "bc" and source "ab" with id "c" get
// different keys.
std::string Publisher::Key(const std::string &source, const std::string &id)
{
    std::string key = source;
    key += '\0';
    return key + id;
}

// Finds the record's line or adds it; null when it is new and the limit is reached. A later label
// replaces the name, but the level, and with it the topic, stays.
Publisher::Line *Publisher::LineLocked(const calllog::CallRecord &record)
{
    const auto found = byLine_.find(record.line);
    if (found != byLine_.end()) {
        if (!record.label.empty()) {
            found->second.name = record.label;
        }
        return &found->second;
    }
    if (byLine_.size() >= kLineLimit) {
        tooManyLines_ = true;
        return nullptr;
    }
    Line &line = byLine_[record.line];
    line.level = TopicLevel(record.line);
    line.name = record.label.empty() ? record.line : record.label;
    if (online_) {
        DiscoveryLocked(&line);
    }
    return &line;
}

// Null for a call Began did not keep: another desk's, or one on a line past the limit. Answered
// and Blocked rely on this to ignore them.
Publisher::Line *Publisher::FindLocked(const std::string &key)
{
    const auto of = lineOf_.find(key);
    if (of == lineOf_.end()) {
        return nullptr;
    }
    const auto line = byLine_.find(of->second);
    return line != byLine_.end() ? &line->second : nullptr;
}

// With call 1 talking and call 2 ringing the line shows "ringing" and call 2; once call 2 ends it
// shows "talking" and call 1 again.
void Publisher::UpdateLocked(Line &line)
{
    // The newest call that rings, else the newest that goes on, else the
    // last that ended.
    const Call *shown = nullptr;
    const char *state = "idle";
    for (const auto &entry : line.calls) {
        const Call &call = entry.second;
        const bool better = shown == nullptr || (!call.talking && shown->talking) ||
                            (call.talking == shown->talking && call.order > shown->order);
        if (better) {
            shown = &call;
        }
    }
    if (shown != nullptr) {
        state = shown->talking ? "talking" : "ringing";
    } else {
        shown = &line.last;
    }
    Json json = Json::object();
    json["state"] = state;
    json["node"] = node_;
    json["id"] = shown->id;
    json.update(RecordFields(shown->record));
    // Set after the record's fields, so that these values win over any of the same name.
    json["answered"] = shown->answered;
    json["blocked"] = shown->blocked;
    json["quiet"] = shown->quiet;
    // Decides the expiry: a ringing or talking state runs out on the broker unless Tick renews it,
    // so a desk that died leaves no call ringing for good. An idle state has no expiry and stays.
    line.busy = shown != &line.last;
    line.state = Dump(json);
    SendStateLocked(line);
}

void Publisher::SendStateLocked(Line &line)
{
    if (!online_) {
        return;  // published again when the broker is back
    }
    // The time Tick counts the next renewal from.
    line.sent = std::chrono::steady_clock::now();
    broker_->Publish(Topic("line/" + line.level + "/state"), line.state, true,
                     line.busy ? kStateExpirySeconds : 0);
}

void Publisher::EventLocked(const char *type, const std::string &key, const Call &call)
{
    Json json = Json::object();
    json["event_type"] = type;
    json["node"] = node_;
    json["id"] = call.id;
    json["time"] = Now();
    json.update(RecordFields(call.record));
    if (!call.answered.empty()) {
        json["answered"] = call.answered;
    }
    json["blocked"] = call.blocked;
    json["quiet"] = call.quiet;
    const std::string payload = Dump(json);
    if (online_) {
        broker_->Publish(Topic("event"), payload, false);
        return;
    }
    // The oldest event makes room for the new one; Tick tells how many were lost.
    if (queued_.size() >= kQueuedLimit) {
        queued_.pop_front();
        ++droppedEvents_;
    }
    // The key and the ringing mark let Connected leave out a ring whose call has ended since.
    queued_.push_back(Queued{key, std::string(type) == "ringing", payload});
}

void Publisher::Began(const std::string &id, const calllog::CallRecord &record, bool blocked,
                      bool quiet)
{
    if (IsFollowedSource(record.source)) {
        return;  // another desk's, published there
    }
    const std::string key = Key(record.source, id);
    std::lock_guard<std::mutex> hold(lock_);
    Call call;
    call.id = id;
    call.record = record;
    call.blocked = blocked;
    call.quiet = quiet;
    // A growing number, as the map's order says nothing about which call is newer.
    call.order = ++begun_;
    if (!blocked) {
        EventLocked("ringing", key, call);  // a blocked call tells only its end
    }
    Line *line = LineLocked(record);
    if (line == nullptr) {
        return;
    }
    // lineOf_ and the line's calls change together under one hold of the lock, so a key found in
    // the first is in the second too.
    lineOf_[key] = record.line;
    line->calls[key] = std::move(call);
    UpdateLocked(*line);
}

void Publisher::Answered(const std::string &source, const std::string &id)
{
    const std::string key = Key(source, id);
    std::lock_guard<std::mutex> hold(lock_);
    Line *line = FindLocked(key);
    if (line == nullptr) {
        return;
    }
    Call &call = line->calls[key];
    call.talking = true;
    call.answered = Now();
    call.record.outcome = calllog::outcome::kAnswered;
    EventLocked("answered", key, call);
    UpdateLocked(*line);
}

void Publisher::Blocked(const std::string &source, const std::string &id)
{
    const std::string key = Key(source, id);
    std::lock_guard<std::mutex> hold(lock_);
    Line *line = FindLocked(key);
    if (line == nullptr) {
        return;
    }
    line->calls[key].blocked = true;
    UpdateLocked(*line);
}

// Works for a call that was never kept as well: its event is built from the record alone, and no
// line changes.
void Publisher::Ended(const std::string &id, const calllog::CallRecord &record)
{
    if (IsFollowedSource(record.source)) {
        return;
    }
    const std::string key = Key(record.source, id);
    std::lock_guard<std::mutex> hold(lock_);
    Line *line = FindLocked(key);
    Call call;
    if (line != nullptr) {
        // Keeps what the record is not asked for here, such as the time of the answer and the
        // blocked and quiet marks.
        call = std::move(line->calls[key]);
        line->calls.erase(key);
    } else {
        call.id = id;  // a call on a line past the limit
    }
    call.record = record;
    // Also marks a ring still in the queue as out of date: a call that rang and was missed while
    // the broker was away is told as "missed" only.
    lineOf_.erase(key);
    const bool answered = calllog::Answered(record);
    EventLocked(answered ? "ended" : record.outcome.c_str(), key, call);
    if (line != nullptr) {
        line->last = std::move(call);
        UpdateLocked(*line);
    }
}

// With null, describes the event entity and every line; otherwise just that line, which must be
// the element in byLine_ itself, since addresses are compared. The messages are retained, so Home
// Assistant finds them when it starts later.
void Publisher::DiscoveryLocked(const Line *only)
{
    const std::string id = "tolvane_" + node_;
    Json device = Json::object();
    device["identifiers"] = Json::array({id});
    device["name"] = "Tolvane " + node_;
    device["manufacturer"] = "Tolvane";
    device["model"] = "tolvane-announce";
    device["sw_version"] = version_;
    const auto common = [&](Json &config) {
        config["availability_topic"] = Topic("status");
        config["payload_available"] = "online";
        config["payload_not_available"] = "offline";
        config["device"] = device;
        config["origin"] = Json::object({{"name", "tolvane-announce"}, {"sw_version", version_}});
    };
    if (only == nullptr) {
        Json config = Json::object();
        config["name"] = "Calls";
        config["unique_id"] = id + "_calls";
        config["state_topic"] = Topic("event");
        config["event_types"] = Json::array();
        for (const char *type : kEventTypes) {
            config["event_types"].push_back(type);
        }
        config["icon"] = "mdi:phone-incoming";
        common(config);
        broker_->Publish("homeassistant/event/" + id + "/calls/config", Dump(config), true);
    }
    for (const auto &entry : byLine_) {
        const Line &line = entry.second;
        if (only != nullptr && only != &line) {
            continue;
        }
        Json config = Json::object();
        config["name"] = line.name;
        // Made from the level, not the name, so a line that gets a new label stays the same
        // entity.
        config["unique_id"] = id + "_line_" + line.level;
        config["state_topic"] = Topic("line/" + line.level + "/state");
        config["value_template"] = "{{ value_json.state }}";
        config["json_attributes_topic"] = Topic("line/" + line.level + "/state");
        config["device_class"] = "enum";
        config["options"] = Json::array({"idle", "ringing", "talking"});
        config["icon"] = "mdi:phone";
        common(config);
        broker_->Publish("homeassistant/sensor/" + id + "/line_" + line.level + "/config",
                         Dump(config), true);
    }
}

// Sends the status first, then the descriptions, the states as they are now and at last the queued
// events, oldest first. The lock is held throughout, so no new event slips in ahead of the queued
// ones.
void Publisher::Connected(Broker &broker)
{
    broker.Subscribe(kBirthTopic);
    std::lock_guard<std::mutex> hold(lock_);
    online_ = true;
    broker.Publish(Topic("status"), "online", true);
    if (settings_.discovery) {
        DiscoveryLocked(nullptr);
    }
    for (auto &entry : byLine_) {
        SendStateLocked(entry.second);
    }
    // What happened while the broker was away, but no call rings that no
    // longer does.
    for (const Queued &event : queued_) {
        if (event.ringing && lineOf_.count(event.key) == 0) {
            continue;
        }
        broker.Publish(Topic("event"), event.payload, false);
    }
    queued_.clear();
}

void Publisher::Disconnected(Broker &)
{
    std::lock_guard<std::mutex> hold(lock_);
    // From here on events are queued: what is handed to the connection while it is down would be
    // lost.
    online_ = false;
}

void Publisher::Message(Broker &, const std::string &topic, const std::string &payload, bool)
{
    // Home Assistant says "online" on this topic when it has started; the descriptions are then
    // sent again.
    if (topic != kBirthTopic || payload != "online" || !settings_.discovery) {
        return;
    }
    std::lock_guard<std::mutex> hold(lock_);
    if (online_) {
        DiscoveryLocked(nullptr);
    }
}

void Publisher::Tick(Broker &, std::chrono::steady_clock::time_point now)
{
    std::string said;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (online_) {
            for (auto &entry : byLine_) {
                // Only busy lines need renewing, as only their states expire.
                if (entry.second.busy && now - entry.second.sent >= kRenewal) {
                    SendStateLocked(entry.second);
                }
            }
        }
        // One line at most each time: when both are due, the one about too many lines waits for a
        // later tick. The count starts again once told, while the other is said a single time.
        if (droppedEvents_ != 0) {
            said = "! the MQTT broker is away: " + std::to_string(droppedEvents_) +
                   " more call event" + (droppedEvents_ == 1 ? "" : "s") + " than the " +
                   std::to_string(kQueuedLimit) + " kept for it were dropped";
            droppedEvents_ = 0;
        } else if (tooManyLines_ && !tooManySaid_) {
            tooManySaid_ = true;
            said = "! more than " + std::to_string(kLineLimit) +
                   " lines: the calls of the others are published as events only";
        }
    }
    // Said after the lock is released, so that slow output does not hold up the calls.
    if (!said.empty()) {
        lines_(said);
    }
}

void Publisher::Stop()
{
    broker_->Stop(Topic("status"), "offline", kStopWait);
}

}  // namespace tolvane::announce::mqtt
