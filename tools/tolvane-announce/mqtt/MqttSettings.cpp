/*
 * Checks and converts the text that ends up in a broker address or a topic: the URL, the prefix,
 * the node name and the names of lines. The functions keep no state, and ParseBrokerUrl writes to
 * the settings only once the whole URL has passed. Safe is the one definition of the bytes a node
 * name or a topic level may hold.
 */
#include "MqttSettings.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "UntrustedText.h"

namespace tolvane::announce::mqtt {
namespace {

constexpr std::size_t kLevelLimit = 48;
constexpr std::size_t kNodeLimit = 64;
constexpr std::size_t kPrefixLimit = 128;

// Spelled out as ranges so that the locale has no say; bytes of UTF-8 sequences outside ASCII
// fail.
bool Safe(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// At most five digits reach std::stoi, so the largest number is 99999: it cannot overflow, and the
// range check refuses it.
bool Port(const std::string &text, int &port)
{
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    port = std::stoi(text);
    return port >= 1 && port <= 65535;
}

}  // namespace

bool ParseBrokerUrl(const std::string &url, MqttSettings &settings, std::string &error)
{
    const auto refuse = [&](const std::string &why) {
        error = "--mqtt takes mqtt://HOST[:PORT] or mqtts://HOST[:PORT]" + why + ", not '" +
                support::EscapeControls(url) + "'";
        return false;
    };
    std::string rest;
    bool tls = false;
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
    } else if (url.rfind("mqtts://", 0) == 0) {
        rest = url.substr(8);
        tls = true;
    } else {
        return refuse("");
    }
    // One closing slash is forgiven. Of two, the second stays in the host or the port and is
    // refused there.
    if (!rest.empty() && rest.back() == '/') {
        rest.pop_back();
    }
    std::string hostPart;
    std::string portPart;
    // Brackets keep the colons of an IPv6 address apart from the port's: "[::1]:8883" gives host
    // "::1" and port "8883". Without them "fe80::1" splits at its first colon into "fe80" and
    // ":1", which is no port.
    if (!rest.empty() && rest[0] == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos) {
            return refuse("");
        }
        hostPart = rest.substr(1, close - 1);
        const std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') {
                return refuse("");
            }
            portPart = after.substr(1);
            // An empty port after a colon has to be caught here, as further down an empty portPart
            // means the default port.
            if (portPart.empty()) {
                return refuse(" with a port from 1 to 65535");
            }
        }
    } else {
        const std::size_t colon = rest.find(':');
        hostPart = rest.substr(0, colon);
        if (colon != std::string::npos) {
            portPart = rest.substr(colon + 1);
            if (portPart.empty()) {
                return refuse(" with a port from 1 to 65535");
            }
        }
    }
    // 253 is the longest a DNS name can be. '@' is refused too, so a user and password cannot be
    // given in the URL.
    if (hostPart.empty() || hostPart.size() > 253 ||
        hostPart.find_first_of("/@?# \t") != std::string::npos) {
        return refuse("");
    }
    for (char c : hostPart) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
            return refuse("");
        }
    }
    int port = tls ? kTlsPort : kPlainPort;
    if (!portPart.empty() && !Port(portPart, port)) {
        return refuse(" with a port from 1 to 65535");
    }
    settings.url = url;
    settings.host = hostPart;
    settings.port = port;
    settings.tls = tls;
    return true;
}

// "sales" stays as it is, while "a b" and "a.b" both become "a_b" and are told apart by the hash
// added. The limit of 48 is for the part before the hash: with '-' and eight hex digits the result
// can have 57 bytes.
std::string TopicLevel(const std::string &text)
{
    if (text.empty()) {
        return "none";
    }
    std::string level;
    bool changed = text.size() > kLevelLimit;
    for (std::size_t i = 0; i < text.size() && level.size() < kLevelLimit; ++i) {
        const bool safe = Safe(text[i]);
        changed = changed || !safe;
        level += safe ? text[i] : '_';
    }
    if (!changed) {
        return level;
    }
    // FNV-1a of the whole text: lines that read alike still differ.
    std::uint32_t hash = 2166136261u;
    for (char c : text) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    // Eight hex digits and the closing NUL.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(hash));
    return level + "-" + hex;
}

bool IsNodeName(const std::string &node)
{
    if (node.empty() || node.size() > kNodeLimit) {
        return false;
    }
    for (char c : node) {
        if (!Safe(c)) {
            return false;
        }
    }
    return true;
}

// Takes the host name up to its first dot: "desk1.example.org" gives "desk1". The result always
// passes IsNodeName; "desk" is used when no name can be had or nothing stands before the dot.
std::string DefaultNodeName()
{
    // Zeroed and one byte longer than what gethostname may fill, so the name ends in a NUL even
    // when it was cut.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "desk";
    }
    std::string node;
    for (const char *at = name; *at != '\0' && *at != '.' && node.size() < kNodeLimit; ++at) {
        node += Safe(*at) ? *at : '_';
    }
    return node.empty() ? "desk" : node;
}

bool IsTopicPrefix(const std::string &prefix)
{
    // A slash at either end or a double one would make an empty level; the publisher adds the
    // slash after the prefix itself.
    if (prefix.empty() || prefix.size() > kPrefixLimit || prefix.front() == '/' ||
        prefix.back() == '/' || prefix.find("//") != std::string::npos) {
        return false;
    }
    for (char c : prefix) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x21 || byte == 0x7F || c == '+' || c == '#' || byte >= 0x80) {
            return false;
        }
    }
    return true;
}

bool IsLoopback(const std::string &host)
{
    if (host == "localhost" || host == "ip6-localhost") {
        return true;
    }
    unsigned char address[16] = {};
    if (inet_pton(AF_INET, host.c_str(), address) == 1) {
        return address[0] == 127;
    }
    static const unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return inet_pton(AF_INET6, host.c_str(), address) == 1 &&
           std::equal(address, address + 16, kLoopback6);
}

bool IsFollowedSource(const std::string &source)
{
    // Compares the first seven characters, without the array's NUL: "follow:desk2" matches, the
    // shorter "follow" does not.
    return source.compare(0, sizeof kFollowedSource - 1, kFollowedSource) == 0;
}

}  // namespace tolvane::announce::mqtt
