#include "Events.h"

#include <nlohmann/json.hpp>

#include "Strings.h"
#include "UntrustedText.h"

namespace tolvane::announce::baresip {
namespace {

using Json = nlohmann::json;

// The string member `name`; false when it is missing or not a string.
bool StringField(const Json &object, const char *name, std::string &value)
{
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) {
        return false;
    }
    value = found->get<std::string>();
    return true;
}

// The call id of a frame that cannot be read as JSON, if one can be found
// in it: the string after the first "id" key; empty when there is none.
std::string CallIdIn(const std::string &payload)
{
    static const std::string kKey = "\"id\"";
    for (std::size_t at = payload.find(kKey); at != std::string::npos;
         at = payload.find(kKey, at + 1)) {
        std::size_t next = payload.find_first_not_of(" \t\r\n", at + kKey.size());
        if (next == std::string::npos || payload[next] != ':') {
            continue;
        }
        next = payload.find_first_not_of(" \t\r\n", next + 1);
        if (next == std::string::npos || payload[next] != '"') {
            continue;
        }
        std::string id;
        for (std::size_t i = next + 1; i < payload.size(); ++i) {
            if (payload[i] == '"') {
                return id;
            }
            if (payload[i] == '\\' && i + 1 < payload.size()) {
                ++i;  // an escaped character, kept as it is written
            }
            id += payload[i];
        }
    }
    return {};
}

}  // namespace

EventKind KindOf(const Event &event)
{
    if (event.type == "CALL_INCOMING") {
        return EventKind::kIncoming;
    }
    if (event.type == "CALL_ESTABLISHED" || event.type == "CALL_ANSWERED") {
        return EventKind::kAnswered;
    }
    if (event.type == "CALL_CLOSED") {
        return EventKind::kClosed;
    }
    return EventKind::kOther;
}

ParseStatus ParseEvent(const std::string &payload, Event &event, std::string &error)
{
    // baresip copies a caller's bytes into its strings as they came: bytes
    // that are not UTF-8 are read as Latin-1 (Windows-1252) rather than the
    // whole frame lost.  No exceptions: a parse error gives a discarded value.
    const Json message = Json::parse(
        support::IsUtf8(payload) ? payload : support::RecoverUtf8(payload), nullptr, false);
    if (message.is_discarded()) {
        const std::string id = CallIdIn(payload);
        error = "a message that is not JSON";
        if (!id.empty()) {
            error += " (call id " + support::PrintableBare(support::RecoverUtf8(id)) + ")";
        }
        return ParseStatus::kBad;
    }
    if (!message.is_object()) {
        error = "a JSON message that is not an object";
        return ParseStatus::kBad;
    }
    const auto flag = message.find("event");
    if (flag == message.end() || !flag->is_boolean() || !flag->get<bool>()) {
        return ParseStatus::kNoEvent;
    }
    event = Event{};
    if (!StringField(message, "type", event.type)) {
        error = "an event without a \"type\"";
        return ParseStatus::kBad;
    }
    StringField(message, "class", event.eventClass);
    StringField(message, "direction", event.direction);
    StringField(message, "id", event.id);
    StringField(message, "accountaor", event.accountAor);
    const bool hasPeerUri = StringField(message, "peeruri", event.peerUri);
    StringField(message, "param", event.param);
    event.hasPeerDisplayName = StringField(message, "peerdisplayname", event.peerDisplayName);

    const EventKind kind = KindOf(event);
    if (kind == EventKind::kOther) {
        return ParseStatus::kEvent;
    }
    std::string missing;
    const auto need = [&](bool present, const char *name) {
        if (!present) {
            missing += missing.empty() ? "" : ", ";
            missing += std::string("\"") + name + "\"";
        }
    };
    need(!event.id.empty(), "id");
    if (kind == EventKind::kIncoming) {
        need(!event.direction.empty(), "direction");
        need(hasPeerUri, "peeruri");
    }
    if (!missing.empty()) {
        error = "a " + support::PrintableBare(event.type) + " event without " + missing;
        return ParseStatus::kBad;
    }
    return ParseStatus::kEvent;
}

IncomingCall CallFromEvent(const Event &event)
{
    IncomingCall call;
    call.id = event.id;
    call.caller = ReadSipUri(event.peerUri);
    // baresip hands the display name over with its SIP quoted-pairs.
    call.caller.displayName = support::UndoQuotedPairs(event.peerDisplayName);
    call.caller.hasDisplayName = event.hasPeerDisplayName;
    call.line = event.accountAor;
    return call;
}

std::string DescribeEvent(const Event &event)
{
    // Every text is the caller's or the peer's: escaped and bounded.
    std::string line = "< " + support::PrintableBare(event.type);
    if (!event.peerUri.empty()) {
        line += " " + support::PrintableBare(event.peerUri);
    }
    if (event.hasPeerDisplayName) {
        line += " " + support::PrintableText(event.peerDisplayName);
    }
    if (KindOf(event) == EventKind::kClosed && !event.param.empty()) {
        line += " (" + support::PrintableBare(event.param) + ")";
    }
    return line;
}

}  // namespace tolvane::announce::baresip
