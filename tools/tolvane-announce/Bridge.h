// The host: connects to baresip's ctrl_tcp port and turns its call events
// into the plug-in's calls.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "Console.h"
#include "Contacts.h"
#include "PluginMonitor.h"
#include "tolvane/PhoneEntryPoints.h"

namespace tolvane::announce {

struct BridgeSettings {
    std::string host = "127.0.0.1";
    std::string port = "4444";
    Contacts contacts;
    // The log callback handed to SetCallbacks; null: the host callbacks' own.
    TolvaneLogCallback log = nullptr;
    // Called with the time a CALL_INCOMING frame was read off the socket
    // (for measuring); may be empty.
    std::function<void(std::chrono::steady_clock::time_point)> incomingRead;
};

// The number-description lookup of the bridge: the contact's or the caller's
// display name of the newest ringing call with that number.  Install the
// host callbacks with it before RunBridge.
host::Lookup BridgeLookup();

// Runs until StopRequested(): SetCallbacks, the lookup and Connect at start,
// then one ring per incoming call, Ring(0) (if ringing) and Disconnect at the
// end.  Its own lines ("> Ring(1)", events) go to `out`, which may be quiet;
// the plug-in's log lines and the lookups go through `callbacks`.  Returns the
// exit status: 0, or 1 when Connect fails at start.  Once per process.
int RunBridge(const PluginEntryPoints &plugin, host::PluginMonitor &callbacks, host::Console &out,
              BridgeSettings settings);

}  // namespace tolvane::announce
