/*
 * Turns a call record into one line of JSON and back. Writing fills an ordered object, dumps it
 * compactly and passes the text through a second escaping step, so the line feed added at the end
 * is the only raw one. Reading parses without exceptions and collects the fields in a local
 * record, which replaces the caller's only once every check has passed. Nothing is kept between
 * calls.
 */
#include "CallRecord.h"

#include <nlohmann/json.hpp>
#include <utility>

namespace tolvane::calllog {
namespace {

using Json = nlohmann::ordered_json;  // the fields in the order written

// nlohmann escapes C0 but passes DEL, C1 and U+2028/2029 through: those are
// escaped here.  In its output such bytes occur only inside strings.
std::string EscapeRest(const std::string &json)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(json[i]);
        unsigned code = 0;
        std::size_t length = 0;
        if (c == 0x7F) {
            code = 0x7F;
            length = 1;
        } else if (c == 0xC2 && i + 1 < json.size() &&
                   (static_cast<unsigned char>(json[i + 1]) & 0xE0) == 0x80) {
            code = static_cast<unsigned char>(json[i + 1]);  // U+0080..U+009F
            length = 2;
        } else if (c == 0xE2 && i + 2 < json.size() &&
                   static_cast<unsigned char>(json[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(json[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(json[i + 2]) == 0xA9)) {
            // The last byte's offset from 0x80 is the low part of the code point: 0xA8 - 0x80 =
            // 0x28 makes U+2028, and 0xA9 makes U+2029.
            code = 0x2000 | (static_cast<unsigned char>(json[i + 2]) - 0x80);
            length = 3;
        }
        if (length == 0) {
            out += json[i];
            continue;
        }
        out += "\\u";
        // Four hex digits, highest first: 0x2028 gives 2, 0, 2 and 8 at shifts 12, 8, 4 and 0.
        for (int shift = 12; shift >= 0; shift -= 4) {
            out += kHex[(code >> shift) & 0xF];
        }
        // The loop's own ++i steps over one byte of the sequence, so only the rest is skipped
        // here.
        i += length - 1;
    }
    return out;
}

// A missing or null field succeeds and leaves `value` as it was, so the defaults of the record
// survive; only a value of another type fails.
bool Text(const Json &object, const char *key, std::string &value)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return true;
    }
    if (!found->is_string()) {
        return false;
    }
    value = found->get<std::string>();
    return true;
}

}  // namespace

bool Answered(const CallRecord &record)
{
    return record.outcome == outcome::kAnswered;
}

std::string ToJsonLine(const CallRecord &record)
{
    Json object = Json::object();
    object["began"] = record.began;
    object["ended"] = record.ended;
    object["source"] = record.source;
    object["line"] = record.line;
    if (!record.label.empty()) {
        object["label"] = record.label;
    }
    object["number"] = record.number;
    object["international"] = record.international;
    object["name"] = record.name;
    object["nameFrom"] = record.nameFrom;
    object["withheld"] = record.withheld;
    object["outcome"] = record.outcome;
    object["announced"] = record.announced;
    // Bytes that are not UTF-8 (none should reach here) become U+FFFD
    // rather than an exception.
    return EscapeRest(object.dump(-1, ' ', false, Json::error_handler_t::replace)) + "\n";
}

bool FromJsonLine(const std::string &line, CallRecord &record)
{
    // With exceptions turned off, malformed text comes back as a discarded value, which the next
    // test catches.
    const Json object = Json::parse(line, nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
        return false;
    }
    CallRecord read;
    // Text accepts a missing field, so "began" needs the extra test for empty to be mandatory.
    if (!Text(object, "began", read.began) || read.began.empty() ||
        !Text(object, "ended", read.ended) || !Text(object, "source", read.source) ||
        !Text(object, "line", read.line) || !Text(object, "label", read.label) ||
        !Text(object, "number", read.number) ||
        !Text(object, "international", read.international) || !Text(object, "name", read.name) ||
        !Text(object, "nameFrom", read.nameFrom) || !Text(object, "outcome", read.outcome)) {
        return false;
    }
    const auto withheld = object.find("withheld");
    if (withheld != object.end()) {
        // Unlike in the text fields, a null is refused here, as it is no boolean; only absence
        // keeps the default.
        if (!withheld->is_boolean()) {
            return false;
        }
        read.withheld = withheld->get<bool>();
    }
    const auto announced = object.find("announced");
    if (announced != object.end()) {
        // The range is tested as long long before the value is narrowed, so the cast to int loses
        // nothing: 0 and 1000000 pass, while -1, 1000001 and 2.0 are refused.
        if (!announced->is_number_integer() || announced->get<long long>() < 0 ||
            announced->get<long long>() > 1000000) {
            return false;
        }
        read.announced = static_cast<int>(announced->get<long long>());
    }
    record = std::move(read);
    return true;
}

}  // namespace tolvane::calllog
