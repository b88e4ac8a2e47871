// One call through the plug-in, in the order a host keeps: SetCallbacks, the
// number-description lookup, Connect, SetCallState, Ring with a non-zero
// state, wait, Ring 0, Disconnect.
#pragma once

#include <string>

#include "Directory.h"
#include "Options.h"
#include "Platform.h"
#include "tolvane/PhoneEntryPoints.h"

namespace tolvane::call {

// Every entry point of the plug-in, found by its plain name.
using Plugin = PluginEntryPoints;

// Resolves every entry point.  False when any is missing; `missing` then
// lists their names.
bool ResolvePlugin(Module *module, Plugin &plugin, std::string &missing);

// The cookie tolvane-call registers; the plug-in must hand it back.
constexpr uint32_t kCookie = 0x544C564E;

// Where the lines of a call go: timestamped events on stdout (unless quiet),
// errors on stderr, and a progress line while ringing when stdout is a
// terminal.
class Console {
public:
    explicit Console(bool quiet);
    // A line for the calling thread, with the time since start.
    void Event(const std::string &text);
    // A line without time and thread, unless quiet.
    void Note(const std::string &text);
    // "tolvane-call: <text>" on stderr, always.
    void Error(const std::string &text);
    void Progress(double secondsLeft, int utterances);
    void EndProgress();

private:
    void ClearProgressLocked();
    std::string ThreadLabelLocked();

    struct Impl;
    Impl *impl_;  // never freed: plug-in threads may still log at exit
    bool quiet_;
};

// Runs the call and returns the exit status: 0 when it went through, 1 when
// the plug-in reported a failure.
int RunCall(const Plugin &plugin, const Options &options, const Directory &directory,
            const std::string &modulePath, Console &console);

}  // namespace tolvane::call
