/*
 * Turns baresip's JSON messages into Event values and one-line descriptions for display.
 * ParseEvent separates messages that are not events from broken ones, copies the string members,
 * then uses KindOf to decide which of them a call event must have. DescribeEvent builds its line
 * from the filled Event, passing each text through Printable.
 */
#include "Events.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace tolvane::announce::baresip {
namespace {

using Json = nlohmann::json;

// The string member `name`; false when it is missing or not a string.
bool StringField(const Json &object, const char *name, std::string &value)
{
    // A missing or mistyped member leaves `value` untouched, so a caller's default survives.
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) {
        return false;
    }
    value = found->get<std::string>();
    return true;
}

// Control characters shown as \xNN, so that one event stays one line.
std::string Printable(const std::string &text)
{
    std::string out;
    for (const char c : text) {
        // Unsigned, so that UTF-8 bytes from 0x80 up are copied unchanged instead of comparing as
        // negative. A line feed becomes the four characters \x0A.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

EventKind KindOf(const Event &event)
{
    if (event.type == "CALL_INCOMING") {
        return EventKind::kIncoming;
    }
    // Both types count as answered, so one call may report this kind more than once.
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
    // No exceptions: a parse error gives a discarded value.
    const Json message = Json::parse(payload, nullptr, false);
    if (message.is_discarded()) {
        error = "a message that is not JSON";
        return ParseStatus::kBad;
    }
    if (!message.is_object()) {
        error = "a JSON message that is not an object";
        return ParseStatus::kBad;
    }
    const auto flag = message.find("event");
    // A message without a true "event" flag is no error: it gets kNoEvent, and `event` and `error`
    // stay as they were.
    if (flag == message.end() || !flag->is_boolean() || !flag->get<bool>()) {
        return ParseStatus::kNoEvent;
    }
    // Reset so that members absent from this message do not keep values from an earlier one. A
    // kBad from here on leaves `event` partly filled.
    event = Event{};
    if (!StringField(message, "type", event.type)) {
        error = "an event without a \"type\"";
        return ParseStatus::kBad;
    }
    // These members are optional at this point, so the results are dropped; what a call event
    // cannot do without is checked below.
    StringField(message, "class", event.eventClass);
    StringField(message, "direction", event.direction);
    StringField(message, "id", event.id);
    const bool hasPeerUri = StringField(message, "peeruri", event.peerUri);
    StringField(message, "param", event.param);
    event.hasPeerDisplayName = StringField(message, "peerdisplayname", event.peerDisplayName);

    const EventKind kind = KindOf(event);
    // Other kinds pass with only a type, so an event unknown here is not refused for lacking an
    // id.
    if (kind == EventKind::kOther) {
        return ParseStatus::kEvent;
    }
    std::string missing;
    // Gathers every missing name before failing: an incoming event with only a type gives "id",
    // "direction", "peeruri" in one error.
    const auto need = [&](bool present, const char *name) {
        if (!present) {
            missing += missing.empty() ? "" : ", ";
            missing += std::string("\"") + name + "\"";
        }
    };
    need(!event.id.empty(), "id");
    if (kind == EventKind::kIncoming) {
        need(!event.direction.empty(), "direction");
        // Presence is enough here: an empty "peeruri" is accepted, while an empty id or direction
        // counts as missing.
        need(hasPeerUri, "peeruri");
    }
    if (!missing.empty()) {
        error = "a " + Printable(event.type) + " event without " + missing;
        return ParseStatus::kBad;
    }
    return ParseStatus::kEvent;
}

std::string DescribeEvent(const Event &event)
{
    std::string line = "< " + Printable(event.type);
    if (!event.peerUri.empty()) {
        line += " " + Printable(event.peerUri);
    }
    // Goes by the flag, not the text, so a name sent empty shows as "" and differs from none.
    if (event.hasPeerDisplayName) {
        line += " \"" + Printable(event.peerDisplayName) + "\"";
    }
    // `param` is shown for closed calls only: "Busy" gives a line such as < CALL_CLOSED sip:1@h
    // (Busy).
    if (KindOf(event) == EventKind::kClosed && !event.param.empty()) {
        line += " (" + Printable(event.param) + ")";
    }
    return line;
}

}  // namespace tolvane::announce::baresip
