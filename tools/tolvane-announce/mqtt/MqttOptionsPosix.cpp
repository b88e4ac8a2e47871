/*
 * Takes the MQTT options one by one into MqttSettings, checks them together, and turns them into a
 * running publisher. The order matters: TakeMqttOption for each option, CheckMqttOptions once all
 * are read, then StartPublishing, which finds the broker's password, builds the Publisher and
 * starts its connection. What was started is kept in g_running, where RunningPublishing finds it.
 */
#include <atomic>

#include "Credentials.h"
#include "MqttOptions.h"
#include "NeverDestroyed.h"
#include "Publisher.h"
#include "SystemText.h"
#include "UntrustedText.h"

namespace tolvane::announce::mqtt {
namespace {

// Atomic, so that RunningPublishing may be asked from any thread without a lock.
std::atomic<Publishing *> g_running{nullptr};  // what StartPublishing started

}  // namespace

// The default ports, the default prefix and the set of letters for a node stand here as plain
// text: a change to the constants or checks in MqttSettings has to be made here too.
std::string MqttOptionsHelp()
{
    return "\n"
           "MQTT (every call on a broker, and in Home Assistant):\n"
           "  --mqtt URL           publish every call on the MQTT broker at URL,\n"
           "                       mqtt://HOST[:PORT] (default port 1883) or\n"
           "                       mqtts://HOST[:PORT] (TLS, default port 8883): under\n"
           "                       PREFIX/NODE/, 'status' (online, or offline: also the\n"
           "                       last will), 'line/LINE/state' (retained JSON: ringing,\n"
           "                       talking or idle, with the caller) and 'event' (one\n"
           "                       JSON object a call event, with the call log's\n"
           "                       fields); a broker that is away is waited for, the\n"
           "                       calls are announced meanwhile\n"
           "  --mqtt-prefix PREFIX  the topics' first levels (default tolvane)\n"
           "  --mqtt-node NODE     this desk's level: letters, digits, '-' and '_'\n"
           "                       (default the host name)\n"
           "  --mqtt-credentials FILE  the broker's user and password: lines\n"
           "                       HOST USER:PASSWORD, HOST the broker's host name or\n"
           "                       '*' for any; FILE must be the user's own and\n"
           "                       private (mode 0600)\n"
           "  --mqtt-ca FILE       the certificate authority (PEM) that signed the\n"
           "                       broker's certificate (default the system's); the\n"
           "                       certificate and its host name are always checked\n"
           "  --no-mqtt-discovery  send no Home Assistant MQTT discovery messages\n"
           "                       (default: a device for the desk, a sensor per line\n"
           "                       and an event entity for the calls)\n";
}

// A refused value leaves its setting as it was, and an option given twice keeps the last value.
// The paths are only stored here: the credentials file is first read in StartPublishing.
bool TakeMqttOption(const std::string &option, const std::string &value, MqttSettings &settings,
                    std::string &error)
{
    if (option == "--mqtt") {
        return ParseBrokerUrl(value, settings, error);
    }
    if (option == "--mqtt-prefix") {
        if (!IsTopicPrefix(value)) {
            error =
                "--mqtt-prefix takes topic levels without '+', '#', blanks or empty "
                "levels (at most 128 bytes), not '" +
                support::EscapeControls(value) + "'";
            return false;
        }
        settings.prefix = value;
        return true;
    }
    if (option == "--mqtt-node") {
        if (!IsNodeName(value)) {
            error = "--mqtt-node takes letters, digits, '-' and '_' (at most 64), not '" +
                    support::EscapeControls(value) + "'";
            return false;
        }
        settings.node = value;
        return true;
    }
    if (option == "--mqtt-credentials") {
        settings.credentialsPath = value;
        return true;
    }
    if (option == "--mqtt-ca") {
        settings.caPath = value;
        return true;
    }
    // Reached by any option not matched above, so the caller must pass only the options of this
    // group; `value` plays no part.
    settings.discovery = false;  // --no-mqtt-discovery
    return true;
}

// An option counts as given when its setting differs from the default, so the "tolvane" here must
// stay equal to the default in MqttSettings: otherwise every run without --mqtt would be refused.
bool CheckMqttOptions(const MqttSettings &settings, std::string &error)
{
    if (settings.url.empty() &&
        (settings.prefix != "tolvane" || !settings.node.empty() ||
         !settings.credentialsPath.empty() || !settings.caPath.empty() || !settings.discovery)) {
        error =
            "--mqtt-prefix, --mqtt-node, --mqtt-credentials, --mqtt-ca and "
            "--no-mqtt-discovery go with --mqtt";
        return false;
    }
    // Without TLS there is no certificate to check, so the file would be ignored without a word.
    if (!settings.caPath.empty() && !settings.tls) {
        error = "--mqtt-ca goes with an mqtts:// broker";
        return false;
    }
    return true;
}

Publishing *StartPublishing(const MqttSettings &settings, const std::string &version,
                            SourceLines lines, std::string &error)
{
    // No broker asked for: `error` stays untouched, which is how the caller tells this null from a
    // failure.
    if (settings.url.empty()) {
        return nullptr;
    }
    std::string user;
    std::string password;
    if (!settings.credentialsPath.empty()) {
        watch::Credentials credentials;
        if (!watch::LoadCredentials(settings.credentialsPath, credentials, error)) {
            error = "--mqtt-credentials: " + error;
            return nullptr;
        }
        // A credentials file without a matching line is an error, not a connection without a
        // password: the user asked for one to be used.
        const watch::Credential *credential = credentials.For(settings.host);
        if (credential == nullptr) {
            error =
                "--mqtt-credentials: " + support::PrintableSystemText(settings.credentialsPath) +
                " has no line for " + support::EscapeControls(settings.host) + " nor '*'";
            return nullptr;
        }
        user = credential->user;
        password = credential->password;
        if (!settings.tls && !IsLoopback(settings.host)) {
            lines.Problem("! the password for the MQTT broker at " +
                          support::EscapeControls(settings.host) +
                          " goes over the network without TLS: anyone on the way can read "
                          "it; use mqtts://");
        }
    }
    // The connection's thread calls back into the publisher, and Broker wants its client to
    // outlive it, so the publisher is never destroyed.
    auto *publisher = &support::NeverDestroyed<Publisher>(settings, version, lines);
    if (!publisher->Start(user, password, error)) {
        return nullptr;
    }
    // Set only after Start succeeded, so RunningPublishing never gives out a publisher that failed
    // to start. The connection's thread already runs by now: its first callbacks may come before
    // this line.
    g_running = publisher;
    return publisher;
}

Publishing *RunningPublishing()
{
    return g_running.load();
}

}  // namespace tolvane::announce::mqtt
