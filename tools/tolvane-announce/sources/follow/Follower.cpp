/*
 * Turns the call reports other nodes publish over MQTT into Incoming, Answered, Ended and
 * Forgotten on a CallSink. Message only queues, under lock_; Run swaps the queue out and does the
 * parsing, bookkeeping and sink calls in its own loop, so the known nodes and skip counters are
 * used there without the lock. Handle passes each message to Status, Event or State, which open
 * calls through Start and close them through End. A call lasts only while reports renew it: about
 * once a second Expire ends those that fell silent.
 */
#include "Follower.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

#include "Registry.h"
#include "Strings.h"
#include "UntrustedText.h"

namespace tolvane::announce::follow {

using mqtt::IsNodeName;
using mqtt::kFollowedSource;
using mqtt::TopicLevel;

namespace {

using Json = nlohmann::json;

// The most bytes kept of a followed call's texts, before the announcer cuts
// them as it cuts any caller's.
constexpr std::size_t kIdLimit = 128;
constexpr std::size_t kSourceLimit = 32;
constexpr std::size_t kLineLimit = 256;
constexpr std::size_t kNumberLimit = 64;
constexpr std::size_t kNameLimit = 512;
// How many ended call ids a node remembers, so that a late "ringing" report does not start a
// finished call again.
constexpr std::size_t kEndedKept = 16;
constexpr char kWithheldAddress[] = "sip:anonymous@anonymous.invalid";

// The string member `name` of `object`, at most `limit` bytes cut at a
// whole character; empty when it is missing or no string.
std::string Text(const Json &object, const char *name, std::size_t limit)
{
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) {
        return {};
    }
    return support::CutAtCharacter(found->get_ref<const std::string &>(), limit);
}

// A missing member, or one that is not a JSON boolean (the string "true", say), counts as false.
bool Flag(const Json &object, const char *name)
{
    const auto found = object.find(name);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

// The slash added to the prefix makes it match whole topic levels: "home/" does not match
// "homes/desk/status". everyNode_ searches the member nodes_, since the parameter has been moved
// from, so nodes_ must be declared before it in the class.
Follower::Follower(const mqtt::MqttSettings &settings, std::vector<std::string> nodes,
                   std::string self, mqtt::Broker &broker, SourceLines lines)
    : nodes_(std::move(nodes)),
      self_(std::move(self)),
      prefix_(settings.prefix + "/"),
      everyNode_(std::find(nodes_.begin(), nodes_.end(), "+") != nodes_.end()),
      broker_(broker),
      lines_(std::move(lines))
{
}

const char *Follower::Name() const
{
    return kPlugin.name;
}

int Follower::Run(CallSink &sink)
{
    sink_ = &sink;
    broker_.Attach(*this);
    auto nextExpiry = Clock::now() + std::chrono::seconds(1);
    for (;;) {
        std::deque<Waiting> waiting;
        std::size_t dropped = 0;
        {
            std::unique_lock<std::mutex> hold(lock_);
            // The wait also ends at nextExpiry with nothing queued, so silent calls expire even
            // when no message comes.
            changed_.wait_until(hold, nextExpiry,
                                [this] { return stopping_ || !waiting_.empty(); });
            // A stop goes before waiting messages: those are left unhandled, and calls still open
            // get no end report.
            if (stopping_) {
                break;
            }
            // Swapping keeps the lock short: the messages are parsed and the sink is called
            // without it, while Message can go on queueing.
            waiting.swap(waiting_);
            std::swap(dropped, dropped_);
        }
        const auto now = Clock::now();
        if (dropped != 0) {
            Skip("",
                 std::to_string(dropped) + " message" + (dropped == 1 ? "" : "s") + " past the " +
                     std::to_string(kQueueLimit) + " waiting",
                 now);
        }
        for (const Waiting &message : waiting) {
            Handle(message, now);
        }
        // Expiry follows the batch, so a renewal that was already waiting counts before its call
        // is judged.
        if (now >= nextExpiry) {
            Expire(now);
            nextExpiry = now + std::chrono::seconds(1);
        }
    }
    return 0;
}

void Follower::Stop()
{
    {
        // The flag is set under the lock so that Run cannot miss the wake-up between testing it
        // and going to sleep.
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
}

void Follower::Connected(mqtt::Broker &broker)
{
    // With "+" among the nodes, the wildcard alone is subscribed, as it covers every name listed
    // beside it.
    const std::vector<std::string> every{"+"};
    for (const std::string &node : everyNode_ ? every : nodes_) {
        for (const char *rest : {"/status", "/event", "/line/+/state"}) {
            broker.Subscribe(prefix_ + node + rest);
        }
    }
}

void Follower::Message(mqtt::Broker &, const std::string &topic, const std::string &payload,
                       bool retained)
{
    // What the broker kept may be long over: a call that still rings is
    // renewed within seconds, and heard then.
    if (retained || topic.compare(0, prefix_.size(), prefix_) != 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        // A full queue refuses the newest message and counts it; Run reports the count in its next
        // round.
        if (waiting_.size() >= kQueueLimit) {
            ++dropped_;
            return;
        }
        // Only topics that begin with prefix_ get this far, which Handle relies on when it cuts
        // the prefix off.
        waiting_.push_back(Waiting{topic, payload});
    }
    changed_.notify_all();
}

// Finds or creates the record of a node. Null means the table is full and the name is new; nodes
// already known are still served, and the warning is given once.
Follower::Node *Follower::NodeOf(const std::string &name, Clock::time_point now)
{
    const auto found = known_.find(name);
    if (found != known_.end()) {
        return &found->second;
    }
    if (known_.size() >= kNodeLimit) {
        if (!tooManyNodes_) {
            tooManyNodes_ = true;
            lines_("! follow: more than " + std::to_string(kNodeLimit) +
                   " nodes publish calls: the others are not followed");
        }
        return nullptr;
    }
    Node &node = known_[name];
    // The refill clock starts now, so the first refill in Start does not count time from before
    // the node was known.
    node.refilled = now;
    return &node;
}

void Follower::Handle(const Waiting &message, Clock::time_point now)
{
    // PREFIX/NODE/status, PREFIX/NODE/event, PREFIX/NODE/line/LEVEL/state.
    const std::string rest = message.topic.substr(prefix_.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos) {
        return;
    }
    const std::string name = rest.substr(0, slash);
    const std::string tail = rest.substr(slash + 1);
    // Names are checked before NodeOf, so this host's own reports and nodes not asked for take no
    // place in the table.
    if (!IsNodeName(name) || name == self_ ||
        (!everyNode_ && std::find(nodes_.begin(), nodes_.end(), name) == nodes_.end())) {
        return;
    }
    std::string level;
    // The 11 is "line/" (5) plus "/state" (6), and the tail must be longer so that the level is
    // not empty. "line/2/state" has 12 characters and gives the level "2". The size test must come
    // first: on a tail under 6 characters the subtraction would wrap.
    const bool state = tail.size() > 11 && tail.compare(0, 5, "line/") == 0 &&
                       tail.compare(tail.size() - 6, 6, "/state") == 0;
    if (state) {
        level = tail.substr(5, tail.size() - 11);
        if (level.find('/') != std::string::npos) {
            return;
        }
    } else if (tail != "status" && tail != "event") {
        return;
    }
    Node *node = NodeOf(name, now);
    if (node == nullptr) {
        return;
    }
    // The status is handled before Read because its payload is a bare word, not JSON.
    if (tail == "status") {
        Status(name, *node, message.payload);
        return;
    }
    Report report;
    if (!Read(name, message.payload, state ? "state" : "event_type", report, now)) {
        return;
    }
    if (state) {
        State(name, *node, level, report, now);
    } else {
        Event(name, *node, report, now);
    }
}

bool Follower::Read(const std::string &name, const std::string &payload, const char *kindField,
                    Report &report, Clock::time_point now)
{
    // Bytes that are not UTF-8 are read as Windows-1252 rather than the
    // message lost; no exceptions: a parse error is a discarded value.
    const Json json = Json::parse(
        support::IsUtf8(payload) ? payload : support::RecoverUtf8(payload), nullptr, false);
    // A parse error ends here too, since a discarded value is not an object.
    if (!json.is_object()) {
        Skip(name, "a message that is not a JSON object", now);
        return false;
    }
    report.kind = Text(json, kindField, 16);
    const std::string id = Text(json, "id", kIdLimit);
    // The id is tested before the source is put in front of it: the joined id always holds a "/"
    // and could never be empty.
    if (report.kind.empty() || id.empty()) {
        Skip(name, std::string("a message without its ") + kindField + " or id", now);
        return false;
    }
    // Two sources of one node may use the same id.
    report.id = Text(json, "source", kSourceLimit) + "/" + id;
    report.line = Text(json, "line", kLineLimit);
    report.number = Text(json, "number", kNumberLimit);
    if (support::EscapeControls(report.number) != report.number) {
        report.number.clear();  // no number holds controls (or a backslash)
    }
    report.name = Text(json, "name", kNameLimit);
    report.withheld = Flag(json, "withheld");
    report.blocked = Flag(json, "blocked");
    return true;
}

// While a node is offline, Start refuses its calls until "online" comes. Going offline ends its
// open calls as forgotten; a repeated "offline" does nothing.
void Follower::Status(const std::string &name, Node &node, const std::string &payload)
{
    if (payload == "online") {
        node.offline = false;
        return;
    }
    if (payload != "offline" || node.offline) {
        return;
    }
    node.offline = true;
    if (!node.calls.empty()) {
        lines_("! follow: " + name + " went offline: its calls end here");
    }
    // The ids are copied first because End erases from node.calls, which would invalidate the
    // iterator of a loop over it. State and Expire do the same.
    std::vector<std::string> ids;
    for (const auto &call : node.calls) {
        ids.push_back(call.first);
    }
    for (const std::string &id : ids) {
        End(name, node, id, true);
    }
}

void Follower::Event(const std::string &name, Node &node, const Report &report,
                     Clock::time_point now)
{
    const auto call = node.calls.find(report.id);
    if (report.kind == "ringing") {
        Start(name, node, report, now);
        return;
    }
    // Only "ringing" opens a call; other events for an id not held are dropped, including those
    // for a call that has already ended.
    if (call == node.calls.end()) {
        return;
    }
    call->second.renewed = now;
    if (report.kind == "answered") {
        if (!call->second.answered) {
            call->second.answered = true;
            sink_->Answered(kFollowedSource + name, report.id);
        }
        return;
    }
    // Any kind other than "ringing" and "answered" closes the call; "missed" is passed on as
    // forgotten, the rest as ended.
    End(name, node, report.id, report.kind == "missed");
}

void Follower::State(const std::string &name, Node &node, const std::string &level,
                     const Report &report, Clock::time_point now)
{
    // An idle line has no calls left, so every call held at this topic level ends, whichever id
    // the message carries.
    if (report.kind == "idle") {
        std::vector<std::string> ids;
        for (const auto &call : node.calls) {
            if (call.second.level == level) {
                ids.push_back(call.first);
            }
        }
        for (const std::string &id : ids) {
            End(name, node, id, false);
        }
        return;
    }
    if (report.kind != "ringing" && report.kind != "talking") {
        return;
    }
    // A state shows one call of its line: each of the line's goes on.
    for (auto &call : node.calls) {
        if (call.second.level == level) {
            call.second.renewed = now;
        }
    }
    const auto call = node.calls.find(report.id);
    if (report.kind == "ringing") {
        // This starts a call whose ringing event was not received. For a call already held, the
        // renewal above was all there was to do.
        if (call == node.calls.end() && !report.blocked) {
            Start(name, node, report, now);
        }
        return;
    }
    // "talking" for a call not held is ignored, so a call first heard of in mid-conversation is
    // not announced.
    if (call != node.calls.end() && !call->second.answered) {
        call->second.answered = true;
        sink_->Answered(kFollowedSource + name, report.id);
    }
}

// Opens a call unless the node is offline, the id is open or lately ended, the node has too many
// calls, or new calls come too fast. Ids already seen are dropped without a skip message, since
// repeated reports are normal.
void Follower::Start(const std::string &name, Node &node, const Report &report,
                     Clock::time_point now)
{
    if (node.offline || node.calls.count(report.id) != 0 ||
        std::find(node.ended.begin(), node.ended.end(), report.id) != node.ended.end()) {
        return;
    }
    if (node.calls.size() >= kCallsPerNode) {
        Skip(name, "a call past the " + std::to_string(kCallsPerNode) + " that ring at once", now);
        return;
    }
    const double every = std::chrono::duration<double>(kNewCallEvery).count();
    // Tokens grow by one per kNewCallEvery, up to kNewCallBurst, and each new call costs one.
    // Fractions are kept: from 0, half an interval gives 0.5 and the call is skipped; another half
    // gives 1 and the next call passes.
    node.tokens = std::min<double>(
        kNewCallBurst,
        node.tokens + std::chrono::duration<double>(now - node.refilled).count() / every);
    node.refilled = now;
    if (node.tokens < 1) {
        Skip(name, "a call past " + std::to_string(kNewCallBurst) + " new calls at once", now);
        return;
    }
    node.tokens -= 1;
    Call &call = node.calls[report.id];
    // The level is derived from the line's text so that State can match this call against the
    // level in a topic.
    call.level = TopicLevel(report.line);
    call.renewed = now;

    IncomingCall incoming;
    incoming.id = report.id;
    incoming.line = report.line;
    // For a withheld caller, any number or name in the report is left out and only the anonymous
    // address is passed on.
    if (report.withheld) {
        incoming.caller.address = kWithheldAddress;
    } else {
        incoming.caller.number = report.number;
        incoming.caller.displayName = report.name;
        incoming.caller.hasDisplayName = !report.name.empty();
    }
    lines_("< follow: " + name + " rings: call " + support::PrintableBare(report.id) + " on " +
           support::PrintableBare(report.line));
    sink_->Incoming(kFollowedSource + name, incoming);
}

void Follower::End(const std::string &name, Node &node, const std::string &id, bool forgotten)
{
    // The erase is also the guard: an id not held ends nothing, so the sink hears one end per
    // started call. The id must not refer to the map's own key, because it is still used after the
    // entry is gone.
    if (node.calls.erase(id) == 0) {
        return;
    }
    node.ended.push_back(id);
    if (node.ended.size() > kEndedKept) {
        node.ended.pop_front();
    }
    const std::string source = kFollowedSource + name;
    if (forgotten) {
        sink_->Forgotten(source, id);
    } else {
        sink_->Ended(source, id);
    }
}

void Follower::Expire(Clock::time_point now)
{
    for (auto &entry : known_) {
        std::vector<std::string> ids;
        for (const auto &call : entry.second.calls) {
            if (now - call.second.renewed >= kUnrenewed) {
                ids.push_back(call.first);
            }
        }
        for (const std::string &id : ids) {
            lines_("! follow: " + entry.first + " call " + support::PrintableBare(id) +
                   ": not renewed for " + std::to_string(kUnrenewed.count()) + " s: it ends here");
            End(entry.first, entry.second, id, true);
        }
    }
    // An empty reason adds no skip; it only lets Skip report what was counted during the quiet
    // interval when no further skip comes to trigger it.
    if (skipped_ != 0 && now - skippedSaid_ >= kSkippedEvery) {
        Skip("", "", now);
    }
}

void Follower::Skip(const std::string &name, const std::string &why, Clock::time_point now)
{
    // One line, then at most one every kSkippedEvery with how many more.
    if (!why.empty()) {
        ++skipped_;
    }
    // A default time point means nothing was said yet, so the first skip is reported at once.
    if (skipped_ == 0 ||
        (now - skippedSaid_ < kSkippedEvery && skippedSaid_ != Clock::time_point())) {
        return;
    }
    std::string line = "! follow: skipped ";
    // A single skip is told with its reason, several as a count. If two more follow the first line
    // within the interval, Expire later reports "skipped 2 followed messages"; if a third arrives
    // once it is over, the line says 3 and gives the last reason.
    if (!why.empty() && skipped_ == 1) {
        line += why + (name.empty() ? "" : " from " + name);
    } else {
        line += std::to_string(skipped_) + " followed message" + (skipped_ == 1 ? "" : "s") +
                (why.empty() ? "" : ", the last " + why + (name.empty() ? "" : " from " + name));
    }
    skipped_ = 0;
    skippedSaid_ = now;
    lines_(line);
}

}  // namespace tolvane::announce::follow
