// tolvane-announce: a softphone host for the Tolvane plug-in that announces
// the incoming calls of running softphones: each call source reports its
// calls, one announcer rings the plug-in for the newest.
#include <cstdio>
#include <string>
#include <vector>

#include "Announcer.h"
#include "Console.h"
#include "ContactsFormat.h"
#include "ModuleLoader.h"
#include "Options.h"
#include "PluginModule.h"
#include "PluginMonitor.h"
#include "Signals.h"
#include "Sockets.h"
#include "Terminal.h"
#include "baresip/BaresipPaths.h"
#include "baresip/BaresipSource.h"
#include "twinkle/Twinkle.h"
#include "watch/Watching.h"

#ifndef TOLVANE_ANNOUNCE_VERSION
#define TOLVANE_ANNOUNCE_VERSION "0"
#endif

using namespace tolvane;
using namespace tolvane::announce;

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
            std::fputs(Usage().c_str(), stdout);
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
    const std::string twinkleSocket =
        options.twinkleSocket.empty() ? twinkle::DefaultTwinkleSocket() : options.twinkleSocket;
    if (options.twinkleEvent) {
        return twinkle::RunTwinkleHook(twinkleSocket);
    }
    // Never destroyed: plug-in threads may still log at exit.  The plug-in's
    // own lines always show, the host's only without --quiet; both share one
    // clock, one set of thread names and one order.
    static host::Console *const pluginLines = new host::Console("tolvane-announce", false);
    static host::Console *const hostLines = new host::Console(*pluginLines, options.quiet);
    host::Console &out = *hostLines;

    std::string contactsPath = options.contacts;
    if (contactsPath.empty()) {
        const std::string fallback = baresip::DefaultContactsPath();
        if (!fallback.empty() && host::FileExists(fallback)) {
            contactsPath = fallback;
        }
    }
    const std::string region = options.haveRegion ? options.region : host::RegionFromLocale();
    // Never destroyed, as the announcer that asks it.
    static host::WatchedAddressBook *contacts = nullptr;
    std::string contactsSummary;
    if (!contactsPath.empty()) {
        contacts = new host::WatchedAddressBook(contactsPath, ContactsFormat(), region);
        if (!contacts->Load(error)) {
            out.Error(error);
            return kUsageError;
        }
        const std::shared_ptr<const host::AddressBook> book = contacts->Book();
        for (const std::string &problem : book->Problems()) {
            out.Error(problem);
        }
        if (!contacts->WatchProblem().empty()) {
            out.Error("changes to " + contactsPath + " are not seen (" + contacts->WatchProblem() +
                      "): restart tolvane-announce to read them");
        }
        const std::size_t count = book->Entries().size();
        contactsSummary = ", contacts from " + contactsPath + " (" + book->Kind() + ", " +
                          std::to_string(count) + (count == 1 ? " entry" : " entries") +
                          (region.empty() ? "" : ", region " + region) + ")";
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

    watch::WatchSettings watching;
    if (!options.watch.empty()) {
        watching.uris = options.watch;
        watching.from = options.watchFrom;
        if (options.watchExpires != 0) {
            watching.expires = options.watchExpires;
        }
        watching.credentialsPath = options.credentials;
        if (!watch::ReadCredentials(watching, error)) {
            out.Error(error);
            return kUsageError;
        }
    }
    PhoneInterfaceDescription description{};
    plugin.GetPhoneInterfaceDescription(&description);
    std::string what;
    if (options.baresip) {
        what = "baresip at " + options.host + ":" + options.port;
    }
    if (options.twinkle) {
        what += (what.empty() ? "" : " and ") + std::string("Twinkle (") + twinkleSocket + ")";
    }
    for (const std::string &uri : options.watch) {
        what += (what.empty() ? "" : " and ") + uri;
    }
    out.Note("tolvane-announce: announcing the calls of " + what + " through " + modulePath +
             " (interface " + std::to_string(description.major) + "." +
             std::to_string(description.minor) + ")" + contactsSummary);

    // Never destroyed, as the lookup it gives the plug-in.
    static Announcer *const announcer = new Announcer(plugin, out, contacts);
    announcer->SetSpeechFile(options.wav);
    if (!announcer->Wakeup().Usable()) {
        out.Error("cannot make the driver's wake-up");
        return kUsageError;
    }
    InstallStopHandlers(announcer->Wakeup());
    static baresip::BaresipSource *const baresipSource =
        new baresip::BaresipSource(options.host, options.port, announcer->Lines());
    std::vector<CallSource *> sources;
    if (options.baresip) {
        sources.push_back(baresipSource);
    }
    if (options.twinkle) {
        // Never destroyed, as the other source.
        static CallSource *const twinkleSource =
            twinkle::OpenTwinkleSource(twinkleSocket, announcer->Lines(), error);
        if (twinkleSource == nullptr) {
            out.Error("cannot take Twinkle's calls: " + error);
            return kUsageError;
        }
        sources.push_back(twinkleSource);
    }
    if (!options.watch.empty()) {
        sources.push_back(watch::OpenWatchSource(std::move(watching), announcer->Lines()));
    }

    host::PluginMonitor &monitor =
        host::PluginMonitor::Install(out, announcer->Lookup(), pluginLines);
    const int status = announcer->Run(monitor, nullptr, sources, &StopRequested);
    StopFinished();
    std::fflush(stdout);
    return status;
}
