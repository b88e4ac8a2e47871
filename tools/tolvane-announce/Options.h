// The command line of tolvane-announce.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "LineLabels.h"
#include "ProgramOptions.h"
#include "QuietHours.h"
#include "Registry.h"
#include "mqtt/MqttSettings.h"

namespace tolvane::announce {

// With the common options (--module, --wav, --quiet, --region: what the
// contacts' numbers are read against).
struct Options : host::ProgramOptions {
    // What each source of kSourcePlugins read from its options, in the
    // registry's order; with none wanted, the first is.
    std::vector<std::unique_ptr<SourceSettings>> sources;
    std::string contacts;     // empty: a source's own contacts file, when there is one
    std::string callLog;      // empty: the default place
    bool noCallLog = false;   // --no-call-log
    bool notify = false;      // --notify (native builds only)
    bool pauseMedia = false;  // --pause-media (native builds only)
    unsigned ringLimit = 0;   // seconds a call is announced at most; 0: the default
    // The call policy (see CallPolicy.h).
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
