// The plug-in's call entry points as the host programs make them: each call
// shown on the host's Console as it is made ("> Ring(1)"), with its result
// where it has one, and the one table of what a failed call tells a user.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Console.h"
#include "PluginMonitor.h"
#include "tolvane/PhoneEntryPoints.h"

namespace tolvane::host {

class TracedPlugin {
public:
    TracedPlugin(const PluginEntryPoints &plugin, support::Console &console)
        : plugin_(plugin), console_(console)
    {
    }

    // "> Connect()", "< Connect() = N"; the result (0: success).
    int32_t Connect();
    // "> SetCallState(STATE, "NUMBER")"; `number` is UTF-8, handed to the
    // plug-in as host text.
    void SetCallState(int32_t state, const std::string &number);
    // "> Ring(STATE)"; for 0, which waits for the utterance in progress,
    // "< Ring(0) returned" after it.  `beforeCall`, when given, runs between
    // the line and the call.
    void Ring(int32_t state, const std::function<void()> &beforeCall = nullptr);
    // "> Disconnect()".
    void Disconnect();

    const PluginEntryPoints &Plugin() const { return plugin_; }

private:
    const PluginEntryPoints &plugin_;
    support::Console &console_;
};

// How a program tells its user about --wav, for the explanations below.
struct ExplanationWords {
    const char *useWav;  // "use" or "start tolvane-announce with"
    const char *heard;   // what is heard on Windows: "the call is", "the calls are"
};

// One line on what the first speak failure means and the way out, for the
// failures a new user meets first; empty for every other failure.
std::string ExplainSpeakFailure(PluginMonitor::SpeakFailureCause cause,
                                const ExplanationWords &words);

// The line for a Speak that failed to write into the speech file
// `speechFile` (empty: none is used), with the system's reason: "cannot
// write the speech into 'FILE': No space left on device"; empty for every
// other failure, and when nothing failed.
std::string ExplainSpeechFileFailure(const PluginMonitor &monitor, const std::string &speechFile);

}  // namespace tolvane::host
