/*
 * Builds the help text and turns argv into an Options. The program's own options sit in a table
 * here, the sources' options are appended to it from the registry, and host::ProgramCommandLine
 * then hands back one item at a time. A source's option goes to that source's take(), any other to
 * the switch on its id. Checks that depend on the whole command line wait for the end item, so the
 * order of the arguments does not matter to them.
 */
#include "Options.h"

#include "CallLogFile.h"
#include "CommandLine.h"
#include "HostText.h"
#include "PhoneNumbers.h"
#include "Registry.h"
#include "SystemText.h"
#include "media/MediaPause.h"
#include "mqtt/MqttOptions.h"

namespace tolvane::announce {

// Joined from pieces in the order they are printed; the mqtt, media, contacts, calllog and host
// helpers each supply the text of their own part, so a change to one of those options is made
// there.
std::string Usage()
{
    std::string usage =
        "Usage: tolvane-announce [options]\n"
        "Announces the incoming calls of running softphones through the Tolvane phone\n"
        "plug-in: rings the plug-in while a call rings, naming the caller from\n"
        "baresip's contacts.  Runs until Ctrl-C, SIGINT or SIGTERM.\n"
        "\n"
        "Sources (";
    // Names the first registry entry, the same one ParseOptions() marks as wanted when no source
    // is named. The registry must therefore hold at least one source.
    usage += kSourcePlugins[0]->name;
    usage += " when none is named):\n";
    // The registry ends with a null pointer, not a count; its order is also the order of the
    // sources in the help.
    for (const SourcePlugin *const *plugin = kSourcePlugins; *plugin != nullptr; ++plugin) {
        for (std::size_t i = 0; i < (*plugin)->optionCount; ++i) {
            usage += (*plugin)->options[i].help;
        }
    }
    usage +=
        "\n"
        "Options:\n"
        "  --contacts PATH      name callers from this baresip contacts file, vCard\n"
        "                       file (.vcf) or folder of vCard files (default\n"
        "                       ~/.baresip/contacts, when it exists); read again\n"
        "                       when it changes\n";
    usage += contacts::RegionOptionHelp();
    usage +=
        "  --call-log FILE      record every call in FILE, one JSON line each, read\n"
        "                       by tolvane-calls (default\n"
        "                       ";
    // Lands in the middle of a sentence: the piece before ends in the column's indent and the
    // piece after begins with the closing bracket, so this text must carry no newline of its own.
    usage += calllog::DefaultCallLogHelp();
    usage +=
        ");\n"
        "                       a regular file only (a FIFO, device or link there\n"
        "                       is refused); records wait in memory while it\n"
        "                       cannot be written\n"
        "  --no-call-log        keep no call log\n";
#ifdef _WIN32
    // The option stays listed here because ParseOptions() still knows it and answers it with a
    // reason.
    usage +=
        "  --notify             not in this build: desktop notifications are for the\n"
        "                       native build only\n";
#else
    usage +=
        "  --notify             show a desktop notification while a call rings, and a\n"
        "                       lasting one for a call missed (the freedesktop\n"
        "                       notification service on the session D-Bus)\n";
#endif
    usage += media::PauseMediaHelp();
    usage += host::ModuleOptionHelp("tolvane-announce");
    usage +=
        "  --wav FILE           send the speech into FILE, replacing it (POSIX: sets\n"
        "                       TOLVANE_SPEECH_FILE for the plug-in); FILE is this\n"
        "                       program's alone while it runs: another program given\n"
        "                       it, or a link to it, is refused, and a link put in\n"
        "                       its place later is not followed\n"
        "  --ring-limit SECONDS  end a call that still rings after this long, whatever\n"
        "                       its source says (default 300, longer than any phone\n"
        "                       rings; 1 to 86400)\n"
        "  --quiet              print only the plug-in's log lines and errors\n";
    usage += host::HelpOptionsHelp();
    usage +=
        "\n"
        "Manners:\n"
        "  --quiet-hours HH:MM-HH:MM  calls in these hours of the day (local time;\n"
        "                       22:00-07:00 crosses midnight) are shown, not\n"
        "                       announced; may be given several times\n"
        "  --ring-through CATEGORY  callers whose vCard carries this CATEGORIES\n"
        "                       value (in any case) are announced in the quiet too\n"
        "  --line ADDRESS=LABEL  calls for this line are announced with its label\n"
        "                       (\"Incoming call from Alice, for Support\"): a baresip\n"
        "                       account's address, a Twinkle profile, a --watch URI;\n"
        "                       LABEL at most 40 bytes (40 letters A-Z, fewer of\n"
        "                       others); may be given several times\n"
        "  --block FILE         never announce the numbers and prefixes (0900*) in\n"
        "                       FILE, one a line ('#' begins a note), matched as\n"
        "                       the contacts are; read again when it changes\n"
        "  --block-withheld     never announce callers who withhold their number\n";
#ifdef _WIN32
    usage +=
        "Quiet from outside is not in this build: Windows has no SIGUSR1 or SIGUSR2.\n"
        "Twinkle (--twinkle), the office's dialog events (--watch) and a phone paired\n"
        "with KDE Connect (--kdeconnect) are sources of the native build only.\n"
        "\n";
#else
    usage +=
        "SIGUSR1 quiets a running announcer until SIGUSR2 wakes it (in the quiet\n"
        "hours, until they end).\n"
        "\n";
#endif
    usage += mqtt::MqttOptionsHelp();
    usage += "\n";
    usage += contacts::NumberMatching();
    usage +=
        "\n"
        "\n"
        "Exit status: 0 ended by a signal or Ctrl-C; 1 the plug-in has no voice\n"
        "(Connect result 1); 2 the module could not be used, or the command line,\n"
        "the contacts file, the block file, a credentials file or the --wav file\n"
        "is wrong, or a source cannot run.\n";
    return usage;
}

namespace {

// Ties a row of the option table to its case in ParseOptions(). The program's own ids run from 1
// to 12 and must stay below kSourceOption, since any id from 100 up is taken as a source's option.
enum OptionId {
    kContacts = 1,
    kCallLog,
    kNoCallLog,
    kNotify,
    kPauseMedia,
    kRingLimit,
    kQuietHours,
    kRingThrough,
    kLine,
    kBlock,
    kBlockWithheld,
    kMqtt,  // every option of mqtt/MqttOptions.h
    // The sources' options: kSourceOption + their place in SourceOptions().
    kSourceOption = 100,
};

// Each row holds the name, whether a value follows, and the id. A new option needs a row here, an
// id, a case in ParseOptions() and its help text. The six MQTT rows share one id and are told
// apart by name later.
const support::OptionSpec kOptions[] = {
    {"--contacts", support::OptionValue::kNonEmpty, kContacts},
    {"--call-log", support::OptionValue::kNonEmpty, kCallLog},
    {"--no-call-log", support::OptionValue::kNone, kNoCallLog},
    {"--notify", support::OptionValue::kNone, kNotify},
    {"--pause-media", support::OptionValue::kNone, kPauseMedia},
    {"--ring-limit", support::OptionValue::kNonEmpty, kRingLimit},
    {"--quiet-hours", support::OptionValue::kNonEmpty, kQuietHours},
    {"--ring-through", support::OptionValue::kNonEmpty, kRingThrough},
    {"--line", support::OptionValue::kNonEmpty, kLine},
    {"--block", support::OptionValue::kNonEmpty, kBlock},
    {"--block-withheld", support::OptionValue::kNone, kBlockWithheld},
    {"--mqtt", support::OptionValue::kNonEmpty, kMqtt},
    {"--mqtt-prefix", support::OptionValue::kNonEmpty, kMqtt},
    {"--mqtt-node", support::OptionValue::kNonEmpty, kMqtt},
    {"--mqtt-credentials", support::OptionValue::kNonEmpty, kMqtt},
    {"--mqtt-ca", support::OptionValue::kNonEmpty, kMqtt},
    {"--no-mqtt-discovery", support::OptionValue::kNone, kMqtt},
};

// One option of a source, with the source's place in the registry.
struct TakenOption {
    // Indexes both kSourcePlugins and Options::sources, which ParseOptions() fills in the same
    // order.
    std::size_t source;
    // Points into the source's own option array; not owned.
    const SourceOption *option;
};

// Every source's options, in the registry's order.
std::vector<TakenOption> SourceOptions()
{
    // An option's place in this list becomes its id, so the order must not change between building
    // the table and looking an id up. If the first source has three options, the second source's
    // first one is at place 3 and gets id 103.
    std::vector<TakenOption> options;
    for (std::size_t source = 0; kSourcePlugins[source] != nullptr; ++source) {
        const SourcePlugin &plugin = *kSourcePlugins[source];
        for (std::size_t i = 0; i < plugin.optionCount; ++i) {
            options.push_back({source, &plugin.options[i]});
        }
    }
    return options;
}

}  // namespace

// Fills `options` as the arguments come: a repeated --contacts, --call-log or --block replaces the
// earlier value, while --quiet-hours, --ring-through and --line add to theirs. After kError
// `options` keeps whatever was read up to then.
ParseResult ParseOptions(int argc, char **argv, Options &options, std::string &error)
{
    // Options only: any other argument is an error, "--" an unknown option.
    const std::vector<TakenOption> sourceOptions = SourceOptions();
    // A copy, because the sources' rows are known only at run time and kOptions is constant.
    std::vector<support::OptionSpec> table(std::begin(kOptions), std::end(kOptions));
    for (std::size_t i = 0; i < sourceOptions.size(); ++i) {
        table.push_back({sourceOptions[i].option->name, sourceOptions[i].option->value,
                         kSourceOption + static_cast<int>(i)});
    }
    // Makes sources[n] the settings of kSourcePlugins[n]; the take() and check() calls below pair
    // the two by index. Clearing first keeps that true when `options` has been used before.
    options.sources.clear();
    for (const SourcePlugin *const *plugin = kSourcePlugins; *plugin != nullptr; ++plugin) {
        options.sources.push_back((*plugin)->settings());
    }
    // The table is moved away here, so the ids are resolved through `sourceOptions` from now on.
    host::ProgramCommandLine commandLine(argc, argv, std::move(table), false, options);
    // The argument right after an option that may take it ("--baresip
    // HOST:PORT") is its value.
    const TakenOption *taking = nullptr;
    // Where the option in `taking` stood, as Scanned() counted it; without meaning while `taking`
    // is null.
    int takingAt = -1;
    for (;;) {
        const host::ProgramCommandLine::Item item = commandLine.Next();
        const std::string &value = commandLine.Value();
        switch (item) {
            case host::ProgramCommandLine::Item::kStop:
                return commandLine.Stop(error);
            case host::ProgramCommandLine::Item::kOwn:
                break;
            case host::ProgramCommandLine::Item::kArgument:
                // Only the argument directly behind the option counts. With the option at 1, an
                // argument at 2 is its value; a second one at 3 is unexpected, although `taking`
                // is still set, because 3 is not 1 + 1.
                if (taking == nullptr || commandLine.Scanned() != takingAt + 1) {
                    error = "unexpected argument '" + support::PrintableSystemText(value) + "'";
                    return ParseResult::kError;
                }
                // The source sees the same option again: its first call came when the option
                // itself was read, this one brings the value that followed.
                if (!kSourcePlugins[taking->source]->take(
                        *taking->option, &value, *options.sources[taking->source], error)) {
                    return ParseResult::kError;
                }
                // Skips the id handling below, which is for options only.
                continue;
            // All arguments are read, so this is the place for rules that span several options.
            case host::ProgramCommandLine::Item::kEnd: {
                bool named = false;
                for (const auto &settings : options.sources) {
                    named = named || settings->wanted;
                }
                // Done before the sources' checks, so the default source is checked with `wanted`
                // already set.
                if (!named) {
                    options.sources.front()->wanted = true;  // the default source
                }
                // --call-log takes no empty value, so a non-empty path means the option was given.
                if (options.noCallLog && !options.callLog.empty()) {
                    error = "--call-log and --no-call-log do not go together";
                    return ParseResult::kError;
                }
                for (std::size_t source = 0; kSourcePlugins[source] != nullptr; ++source) {
                    // A source without a check leaves this null. The others are checked whether
                    // they are wanted or not.
                    const auto check = kSourcePlugins[source]->check;
                    if (check != nullptr && !check(*options.sources[source], error)) {
                        return ParseResult::kError;
                    }
                }
                // The MQTT options arrive one by one and in any order, so they can be judged
                // together only here.
                if (!mqtt::CheckMqttOptions(options.mqtt, error)) {
                    return ParseResult::kError;
                }
                return ParseResult::kRun;
            }
        }
        // Ids from kSourceOption up were given out above from places in `sourceOptions`; taking
        // the offset off again gives the place, so 103 is entry 3.
        if (commandLine.Id() >= kSourceOption) {
            const TakenOption &taken =
                sourceOptions[static_cast<std::size_t>(commandLine.Id() - kSourceOption)];
            // Tells take() apart "no value" (null) from a value; `value` is not passed on for an
            // option that has none.
            const bool given = taken.option->value != support::OptionValue::kNone;
            if (!kSourcePlugins[taken.source]->take(*taken.option, given ? &value : nullptr,
                                                    *options.sources[taken.source], error)) {
                return ParseResult::kError;
            }
            // Remembers the option in case its value is the next argument. The pointer stays valid
            // because `sourceOptions` is not changed after it is built.
            if (taken.option->takesNextArgument) {
                taking = &taken;
                takingAt = commandLine.Scanned();
            }
            continue;
        }
        // Only ids from kOptions get here; the cases that break go on to the next argument.
        switch (commandLine.Id()) {
            case kRingLimit:
                if (!TakeSeconds(commandLine.Name(), value, options.ringLimit, error)) {
                    return ParseResult::kError;
                }
                break;
            case kContacts:
                options.contacts = value;
                break;
            case kCallLog:
                options.callLog = value;
                break;
            case kNoCallLog:
                options.noCallLog = true;
                break;
            case kNotify:
#ifdef _WIN32
                // The table keeps the option on Windows too, so that the user reads this reason
                // instead of an unknown option error.
                error =
                    "--notify is not in this build: desktop notifications are for the native "
                    "build only";
                return ParseResult::kError;
#else
                options.notify = true;
                break;
#endif
            case kPauseMedia:
                // Asked at run time, so this file needs no #ifdef of its own for it, unlike
                // --notify.
                if (!media::MediaPauseBuilt()) {
                    error =
                        "--pause-media is not in this build: pausing media players is for the "
                        "native build only";
                    return ParseResult::kError;
                }
                options.pauseMedia = true;
                break;
            case kQuietHours: {
                // Parsed into a local first, so a bad range never reaches the list.
                QuietRange range;
                if (!ParseQuietRange(value, range, error)) {
                    return ParseResult::kError;
                }
                options.quietHours.Add(range);
                break;
            }
            case kRingThrough:
                // This value and that of --line go through host::FromHostText(); the paths of
                // --contacts, --call-log and --block are stored as they come.
                options.ringThrough.push_back(host::FromHostText(value));
                break;
            case kLine:
                if (!options.lines.Add(host::FromHostText(value), error)) {
                    return ParseResult::kError;
                }
                break;
            case kBlock:
                options.block = value;
                break;
            case kBlockWithheld:
                options.blockWithheld = true;
                break;
            case kMqtt:
                // The name says which of the six options sharing this id was given.
                if (!mqtt::TakeMqttOption(commandLine.Name(), value, options.mqtt, error)) {
                    return ParseResult::kError;
                }
                break;
        }
    }
}

}  // namespace tolvane::announce
