// tolvane-announce: a softphone host for the Tolvane plug-in that announces
// the incoming calls of running softphones: each call source reports its
// calls, one announcer rings the plug-in for the newest.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "Announcer.h"
#include "BlockList.h"
#include "CallLogFile.h"
#include "CallPolicy.h"
#include "Console.h"
#include "ContactsFormat.h"
#include "ModuleLoader.h"
#include "NeverDestroyed.h"
#include "Options.h"
#include "PluginModule.h"
#include "PluginMonitor.h"
#include "QuietSignals.h"
#include "Registry.h"
#include "Signals.h"
#include "Sockets.h"
#include "Strings.h"
#include "SystemText.h"
#include "Terminal.h"
#include "media/MediaPause.h"
#include "mqtt/MqttOptions.h"

#ifndef TOLVANE_ANNOUNCE_VERSION
#define TOLVANE_ANNOUNCE_VERSION "0"
#endif

using namespace tolvane;
using namespace tolvane::announce;
using namespace tolvane::net;

namespace {

constexpr int kUsageError = 2;

// The address book at `path` (contacts, or callers to block), read and
// watched; NeverDestroyed, as the announcer that asks it.  Null after
// saying why when it cannot be read.  Each problem of its lines, and a
// watch that cannot run, are said.
contacts::WatchedAddressBook *OpenBook(const std::string &path, contacts::LineFormat format,
                                       const std::string &region, support::Console &out)
{
    auto *book =
        &support::NeverDestroyed<contacts::WatchedAddressBook>(path, std::move(format), region);
    std::string error;
    if (!book->Load(error)) {
        out.Error(error);
        return nullptr;
    }
    for (const std::string &problem :
         support::CappedLines(book->Book()->Problems(), support::kShownWarnings,
                              "skipped in " + support::PrintableSystemText(path))) {
        out.Error(problem);
    }
    if (!book->WatchProblem().empty()) {
        out.Error("changes to " + support::PrintableSystemText(path) + " are not seen (" +
                  book->WatchProblem() + "): restart tolvane-announce to read them");
    }
    return book;
}

}  // namespace

int main(int argc, char **argv)
{
    support::IgnoreBrokenPipes();  // output nobody reads must not end the announcing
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
    for (std::size_t source = 0; kSourcePlugins[source] != nullptr; ++source) {
        const auto instead = kSourcePlugins[source]->instead;
        int status = 0;
        if (instead != nullptr && instead(*options.sources[source], status)) {
            return status;  // the program runs as something else
        }
    }
    // Before any thread is started, so that none of them is broken by them.
    const bool quietSignals = StartQuietSignals();
    // NeverDestroyed, as everything below that the plug-in's threads may reach:
    // they may still log at exit.  The plug-in's own lines always show, the
    // host's only without --quiet; both share one clock, one set of thread
    // names and one order.
    support::Console &pluginLines =
        support::NeverDestroyed<support::Console>("tolvane-announce", false);
    support::Console &out = support::NeverDestroyed<support::Console>(pluginLines, options.quiet);

    std::string contactsPath = options.contacts;
    for (const SourcePlugin *const *plugin = kSourcePlugins;
         contactsPath.empty() && *plugin != nullptr; ++plugin) {
        const std::string fallback =
            (*plugin)->defaultContacts != nullptr ? (*plugin)->defaultContacts() : std::string();
        if (!fallback.empty() && host::FileExists(fallback)) {
            contactsPath = fallback;
        }
    }
    const std::string region = options.haveRegion ? options.region : contacts::RegionFromLocale();
    contacts::WatchedAddressBook *contacts = nullptr;
    std::string contactsSummary;
    if (!contactsPath.empty()) {
        contacts = OpenBook(contactsPath, ContactsFormat(), region, out);
        if (contacts == nullptr) {
            return kUsageError;
        }
        const std::shared_ptr<const contacts::AddressBook> book = contacts->Book();
        const std::size_t count = book->Entries().size();
        contactsSummary = ", contacts from " + support::PrintableSystemText(contactsPath) + " (" +
                          book->Kind() + ", " + std::to_string(count) +
                          (count == 1 ? " entry" : " entries") +
                          (region.empty() ? "" : ", region " + region) + ")";
    }
    CallPolicySettings policy;
    if (!options.block.empty()) {
        policy.block = OpenBook(options.block, contacts::BlockListFormat(), region, out);
        if (policy.block == nullptr) {
            return kUsageError;
        }
    }
    policy.labels = options.lines;
    policy.hours = options.quietHours;
    policy.ringThrough = options.ringThrough;
    policy.blockWithheld = options.blockWithheld;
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

    for (std::size_t source = 0; kSourcePlugins[source] != nullptr; ++source) {
        const auto prepare = kSourcePlugins[source]->prepare;
        if (options.sources[source]->wanted && prepare != nullptr &&
            !prepare(*options.sources[source], error)) {
            out.Error(error);
            return kUsageError;
        }
    }
    std::string callLogPath;
    if (!options.noCallLog) {
        callLogPath = options.callLog.empty() ? calllog::DefaultCallLogPath() : options.callLog;
        if (callLogPath.empty()) {
            out.Error(
                "no place for the call log (neither XDG_STATE_HOME nor HOME is set): "
                "name one with --call-log FILE, or keep none with --no-call-log");
            return kUsageError;
        }
    }
    // NeverDestroyed, as the lookup it gives the plug-in.
    Announcer *const announcer = &support::NeverDestroyed<Announcer>(plugin, out, contacts);
    announcer->SetSpeechFile(options.wav);
    // NeverDestroyed, as the announcer that asks it.
    CallPolicy *const desk = &support::NeverDestroyed<CallPolicy>(std::move(policy));
    announcer->SetCallPolicy(desk);
    WakeOnQuietRequest(announcer->Wakeup());
    if (options.ringLimit != 0) {
        announcer->SetRingLimit(std::chrono::seconds(options.ringLimit));
    }
    // NeverDestroyed, as the announcer that records into it.
    Notifier *const notifier = options.notify ? OpenNotifier(announcer->Lines()) : nullptr;
    // Every call on the MQTT broker too (--mqtt), told by the call log.
    error.clear();
    mqtt::Publishing *const publishing =
        mqtt::StartPublishing(options.mqtt, TOLVANE_ANNOUNCE_VERSION, announcer->Lines(), error);
    if (publishing == nullptr && !error.empty()) {
        out.Error(error);
        return kUsageError;
    }
    CallRecorder *recorder = nullptr;
    if (!callLogPath.empty() || notifier != nullptr || publishing != nullptr) {
        recorder = &support::NeverDestroyed<CallRecorder>(callLogPath, region, notifier,
                                                          announcer->Lines());
        recorder->SetObserver(publishing != nullptr ? &publishing->Calls() : nullptr);
        announcer->SetCallRecorder(recorder);
    }
    // NeverDestroyed, as the announcer that tells it.  Its lines are shown when
    // they happen, not in the driver's order: they tell what a player did
    // (or did not) while the call is announced.
    media::MediaPause *media = nullptr;
    if (options.pauseMedia) {
        media = media::OpenMediaPause([console = &out](const std::string &line) {
            console->HostThread();  // the host's, as the sources' lines
            console->Event(line);
        });
    }
    announcer->SetMediaPause(media);
    if (!announcer->Wakeup().Usable()) {
        out.Error("cannot make the driver's wake-up");
        return kUsageError;
    }
    support::InstallStopHandlers(announcer->Wakeup());
    // The sources asked for, each never destroyed, as the announcer that
    // they report to; named once every one is ready: a socket another
    // announcer owns ends it with one line.
    std::vector<CallSource *> sources;
    std::string what;
    for (std::size_t source = 0; kSourcePlugins[source] != nullptr; ++source) {
        const SourcePlugin &entry = *kSourcePlugins[source];
        const SourceSettings &settings = *options.sources[source];
        if (!settings.wanted) {
            continue;
        }
        CallSource *const opened = entry.open(settings, announcer->Lines(), error);
        if (opened == nullptr) {
            out.Error(error);
            return kUsageError;
        }
        sources.push_back(opened);
        what += (what.empty() ? "" : " and ") + entry.describe(settings);
    }
    PhoneInterfaceDescription description{};
    plugin.GetPhoneInterfaceDescription(&description);
    out.Note("tolvane-announce: announcing the calls of " + what + " through " +
             support::PrintableSystemText(modulePath) + " (interface " +
             std::to_string(description.major) + "." + std::to_string(description.minor) + ")" +
             contactsSummary);
    const std::string policySummary = desk->Summary(std::time(nullptr), quietSignals);
    if (!policySummary.empty()) {
        out.Note(policySummary);
    }

    host::PluginMonitor &monitor =
        host::PluginMonitor::Install(out, announcer->Lookup(), &pluginLines);
    const int status = announcer->Run(monitor, nullptr, sources, &support::StopRequested);
    if (media != nullptr) {
        media->Flush();  // the players paused for a call still ringing resume
    }
    if (notifier != nullptr) {
        notifier->Flush();  // the missed calls of the stop reach the desktop
    }
    if (publishing != nullptr) {
        publishing->Stop();  // the calls ended, then "offline"
    }
    std::string unwritten;
    if (recorder != nullptr && !recorder->Flush(unwritten)) {
        out.Error(unwritten);  // a log that cannot be written is not waited for long
    }
    support::StopFinished();
    std::fflush(stdout);
    return status;
}
