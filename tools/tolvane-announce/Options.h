// The command line of tolvane-announce.
#pragma once

#include <string>
#include <vector>

#include "LineLabels.h"
#include "ProgramOptions.h"
#include "QuietHours.h"
#include "mqtt/MqttSettings.h"

namespace tolvane::announce {

// With the common options (--module, --wav, --quiet, --region: what the
// contacts' numbers are read against).
struct Options : host::ProgramOptions {
    // The sources; with none named, baresip.
    bool baresip = false;
    bool twinkle = false;
    std::string twinkleSocket;  // empty: the default path
    // Run as Twinkle's call script (--twinkle-event) instead.
    bool twinkleEvent = false;
    std::string host = "127.0.0.1";  // baresip's ctrl_tcp address
    std::string port = "4444";
    std::vector<std::string> watch;  // the SIP extensions watched (native builds only)
    std::string watchFrom;           // the watcher's own SIP address; empty: the default
    std::string credentials;         // the credentials file for servers that challenge
    unsigned watchExpires = 0;       // seconds a subscription is asked for; 0: the default
    std::string contacts;            // empty: baresip's own contacts file, when there is one
    std::string callLog;             // empty: the default place
    bool noCallLog = false;          // --no-call-log
    bool notify = false;             // --notify (native builds only)
    bool pauseMedia = false;         // --pause-media (native builds only)
    unsigned ringLimit = 0;          // seconds a call is announced at most; 0: the default
    // The desk's manners (see Manners.h).
    QuietHours quietHours;
    std::vector<std::string> ringThrough;
    LineLabels lines;
    std::string block;
    bool blockWithheld = false;
    mqtt::MqttSettings mqtt;  // --mqtt and its options
};

using host::ParseResult;

// Parses argv.  On kError `error` holds a one-line reason.
ParseResult ParseOptions(int argc, char **argv, Options &options, std::string &error);

// The --help text.
std::string Usage();

}  // namespace tolvane::announce
