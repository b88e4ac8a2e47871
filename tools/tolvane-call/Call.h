// One call through the plug-in, in the order a host keeps: SetCallbacks, the
// number-description lookup, Connect, SetCallState, Ring with a non-zero
// state, wait, Ring 0, Disconnect.
#pragma once

#include <string>

#include "Console.h"
#include "Directory.h"
#include "Options.h"
#include "PluginMonitor.h"
#include "tolvane/PhoneEntryPoints.h"

namespace tolvane::call {

using support::Console;
using Plugin = PluginEntryPoints;

// The lookup of --directory and --name: the directory's entry for a number
// (numbers matched as the address book does), else the --name answer; a
// withheld number gets neither.  No lookup at all without either.
host::Lookup MakeLookup(const Options &options, contacts::AddressBook directory);

// Runs the call and returns the exit status: 0 when it went through, 1 when
// the plug-in reported a failure, 2 when the host thread could not be made
// ready.  `callbacks` are installed and not yet registered.
int RunCall(const Plugin &plugin, const Options &options, const std::string &modulePath,
            host::PluginMonitor &callbacks, Console &console);

}  // namespace tolvane::call
