// tolvane-announce: a softphone host for the Tolvane plug-in that announces
// the incoming calls of a running baresip, read from its ctrl_tcp module.
#include <cstdio>
#include <string>

#include "Bridge.h"
#include "Console.h"
#include "Contacts.h"
#include "ModuleLoader.h"
#include "Options.h"
#include "PluginModule.h"
#include "PluginMonitor.h"
#include "Signals.h"
#include "Terminal.h"
#include "baresip/BaresipPaths.h"
#include "baresip/Connection.h"

#ifndef TOLVANE_ANNOUNCE_VERSION
#define TOLVANE_ANNOUNCE_VERSION "0"
#endif

using namespace tolvane;
using namespace tolvane::announce;
using namespace tolvane::announce::baresip;

namespace {

constexpr int kUsageError = 2;

}  // namespace

int main(int argc, char **argv)
{
    host::IgnoreBrokenPipes();  // output nobody reads must not end the announcing
    Options options;
    std::string error;
    switch (ParseOptions(argc, argv, options, error)) {
        case ParseResult::kHelp:
            std::fputs(kUsage, stdout);
            return 0;
        case ParseResult::kVersion:
            std::puts("tolvane-announce " TOLVANE_ANNOUNCE_VERSION);
            return 0;
        case ParseResult::kError:
            std::fprintf(stderr, "tolvane-announce: %s\nTry 'tolvane-announce --help'.\n",
                         error.c_str());
            return kUsageError;
        case ParseResult::kRun:
            break;
    }
    InstallStopHandlers();
    // Never destroyed: plug-in threads may still log at exit.  The plug-in's
    // own lines always show, the host's only without --quiet; both share one
    // clock, one set of thread names and one order.
    static host::Console *const pluginLines = new host::Console("tolvane-announce", false);
    static host::Console *const hostLines = new host::Console(*pluginLines, options.quiet);
    host::Console &out = *hostLines;

    BridgeSettings settings;
    settings.host = options.host;
    settings.port = options.port;
    std::string contactsPath = options.contacts;
    if (contactsPath.empty()) {
        const std::string fallback = DefaultContactsPath();
        if (!fallback.empty() && host::FileExists(fallback)) {
            contactsPath = fallback;
        }
    }
    if (!contactsPath.empty()) {
        if (!LoadContacts(contactsPath, settings.contacts, error)) {
            out.Error(error);
            return kUsageError;
        }
        for (const std::string &problem : settings.contacts.problems) {
            out.Error(contactsPath + ":" + problem + "; line skipped");
        }
    }
    if (!host::CheckSpeechFileOption(options.wav, out)) {
        return kUsageError;
    }
    if (!StartNetworking(error)) {
        out.Error(error);
        return kUsageError;
    }

    PluginEntryPoints plugin{};
    const std::string modulePath = host::OpenPlugin(options.module, out, plugin);
    if (modulePath.empty()) {
        return kUsageError;
    }
    if (!host::UseSpeechFileOption(options.wav, out)) {
        return kUsageError;
    }

    PhoneInterfaceDescription description{};
    plugin.GetPhoneInterfaceDescription(&description);
    out.Note("tolvane-announce: announcing the calls of baresip at " + options.host + ":" +
             options.port + " through " + modulePath + " (interface " +
             std::to_string(description.major) + "." + std::to_string(description.minor) + ")" +
             (contactsPath.empty() ? "" : ", contacts from " + contactsPath));

    host::PluginMonitor &callbacks = host::PluginMonitor::Install(out, BridgeLookup(), pluginLines);
    const int status = RunBridge(plugin, callbacks, out, settings);
    StopFinished();
    std::fflush(stdout);
    return status;
}
