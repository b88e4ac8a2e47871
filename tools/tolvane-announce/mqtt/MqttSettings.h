// What --mqtt and its options say: the broker, the topics, the credentials
// and TLS.  Shared by everything that speaks to the broker: the publisher
// of this desk's calls, and whatever reads other desks' calls off it.
#pragma once

#include <string>

namespace tolvane::announce::mqtt {

struct MqttSettings {
    std::string url;  // as given; empty: no MQTT
    std::string host;
    int port = 0;
    bool tls = false;  // mqtts://
    std::string prefix = "tolvane";
    std::string node;  // empty: the host name made safe for a topic
    std::string credentialsPath;
    std::string caPath;     // empty: the system's certificate authorities
    bool discovery = true;  // Home Assistant's MQTT discovery
};

// The source of a call followed from the desk NODE (sources/follow/) is
// "follow:NODE": its call log records say where the call came from, and
// such a call is never published again as this desk's own (two desks that
// follow each other would echo it back and forth).
constexpr char kFollowedSource[] = "follow:";
bool IsFollowedSource(const std::string &source);

// The default ports of mqtt:// and mqtts://.
constexpr int kPlainPort = 1883;
constexpr int kTlsPort = 8883;

// Reads `url` (mqtt://HOST[:PORT], mqtts://HOST[:PORT], an IPv6 host in
// brackets) into `settings`.  False with a one-line reason in `error`.
bool ParseBrokerUrl(const std::string &url, MqttSettings &settings, std::string &error);

// `text` as one topic level and one Home Assistant object id: letters,
// digits, '-' and '_' kept, every other byte '_', at most 48 bytes; a text
// that had to change gets a short hash of the original, so that two lines
// never share a topic.  Empty text is "none".
std::string TopicLevel(const std::string &text);

// Whether `node` may name this desk's topics as it is (letters, digits, '-'
// and '_', at most 64 bytes).
bool IsNodeName(const std::string &node);
// The host name made a node name.
std::string DefaultNodeName();

// Whether `prefix` is a topic prefix: one or more levels of printable
// characters without '+', '#' or empty levels, at most 128 bytes.
bool IsTopicPrefix(const std::string &prefix);

// Whether `host` is this machine's loopback (localhost, 127.0.0.0/8, ::1).
bool IsLoopback(const std::string &host);

}  // namespace tolvane::announce::mqtt
