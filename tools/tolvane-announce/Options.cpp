#include "Options.h"

#include "CommandLine.h"
#include "PhoneNumbers.h"
#include "baresip/Connection.h"
#include "watch/Watching.h"

namespace tolvane::announce {

std::string Usage()
{
    std::string usage =
        "Usage: tolvane-announce [options]\n"
        "Announces the incoming calls of running softphones through the Tolvane phone\n"
        "plug-in: rings the plug-in while a call rings, naming the caller from\n"
        "baresip's contacts.  Runs until Ctrl-C, SIGINT or SIGTERM.\n"
        "\n"
        "Sources (baresip when none is named):\n"
        "  --baresip [HOST:PORT]  the calls of a running baresip, read from its\n"
        "                       ctrl_tcp module (default 127.0.0.1:4444)\n"
        "  --control HOST:PORT  the same as --baresip HOST:PORT\n"
        "  --twinkle            the calls of Twinkle, whose call scripts run\n"
        "                       tolvane-announce --twinkle-event\n"
        "  --twinkle-socket PATH  where the two meet (default\n"
        "                       $XDG_RUNTIME_DIR/tolvane/twinkle.sock, or\n"
        "                       /tmp/tolvane-UID/twinkle.sock)\n"
        "  --twinkle-event      run as Twinkle's call script: hand the call to the\n"
        "                       announcer and end, printing nothing\n";
    usage += watch::WatchOptionsHelp();
    usage +=
        "\n"
        "Options:\n"
        "  --contacts PATH      name callers from this baresip contacts file, vCard\n"
        "                       file (.vcf) or folder of vCard files (default\n"
        "                       ~/.baresip/contacts, when it exists); read again\n"
        "                       when it changes\n";
    usage += host::RegionOptionHelp();
    usage +=
        "  --module PATH        the plug-in to load (default: the one built beside\n"
        "                       tolvane-announce, or the installed one)\n"
        "  --wav FILE           send the speech into FILE, replacing it (POSIX: sets\n"
        "                       TOLVANE_SPEECH_FILE for the plug-in)\n"
        "  --quiet              print only the plug-in's log lines and errors\n"
        "  -h, --help, --version\n"
        "\n";
    usage += host::NumberMatching();
    usage +=
        "\n"
        "\n"
        "Exit status: 0 ended by a signal or Ctrl-C; 1 the plug-in has no voice\n"
        "(Connect result 1); 2 the module could not be used, or the command line,\n"
        "the contacts file, the credentials file or the --wav file is wrong, or a\n"
        "source cannot run.\n";
    return usage;
}

namespace {

enum OptionId {
    kBaresip = 1,
    kControl,
    kTwinkle,
    kTwinkleSocket,
    kTwinkleEvent,
    kWatch,
    kWatchFrom,
    kCredentials,
    kWatchExpires,
    kContacts,
    kRegion,
    kModule,
    kWav,
    kQuiet,
    kHelp,
    kVersion
};

const host::OptionSpec kOptions[] = {
    {"--baresip", host::OptionValue::kNone, kBaresip},
    {"--control", host::OptionValue::kNonEmpty, kControl},
    {"--twinkle", host::OptionValue::kNone, kTwinkle},
    {"--twinkle-socket", host::OptionValue::kNonEmpty, kTwinkleSocket},
    {"--twinkle-event", host::OptionValue::kNone, kTwinkleEvent},
    {"--watch", host::OptionValue::kNonEmpty, kWatch},
    {"--watch-from", host::OptionValue::kNonEmpty, kWatchFrom},
    {"--credentials", host::OptionValue::kNonEmpty, kCredentials},
    {"--watch-expires", host::OptionValue::kNonEmpty, kWatchExpires},
    {"--contacts", host::OptionValue::kNonEmpty, kContacts},
    {"--region", host::OptionValue::kRequired, kRegion},
    {"--module", host::OptionValue::kNonEmpty, kModule},
    {"--wav", host::OptionValue::kNonEmpty, kWav},
    {"--quiet", host::OptionValue::kNone, kQuiet},
    {"-h", host::OptionValue::kNone, kHelp},
    {"--help", host::OptionValue::kNone, kHelp},
    {"--version", host::OptionValue::kNone, kVersion},
};

}  // namespace

ParseResult ParseOptions(int argc, char **argv, Options &options, std::string &error)
{
    // Options only: any other argument is an error, "--" an unknown option.
    host::CommandLine commandLine(argc, argv, kOptions, false);
    bool afterBaresip = false;  // the argument after --baresip may be its address
    for (;;) {
        const host::CommandLine::Item item = commandLine.Next();
        const bool addressAllowed = afterBaresip;
        afterBaresip = false;
        if (item == host::CommandLine::Item::kEnd) {
            if (!options.baresip && !options.twinkle && options.watch.empty()) {
                options.baresip = true;  // the default source
            }
            if (options.watch.empty() &&
                (!options.watchFrom.empty() || !options.credentials.empty() ||
                 options.watchExpires != 0)) {
                error = "--watch-from, --credentials and --watch-expires go with --watch";
                return ParseResult::kError;
            }
            return ParseResult::kRun;
        }
        if (item == host::CommandLine::Item::kError) {
            error = commandLine.Error();
            return ParseResult::kError;
        }
        const std::string &value = commandLine.Value();
        if (item == host::CommandLine::Item::kArgument) {
            if (addressAllowed) {
                if (!baresip::SplitHostPort(value, options.host, options.port)) {
                    error = "--baresip takes HOST:PORT with a port from 1 to 65535, not '" + value +
                            "'";
                    return ParseResult::kError;
                }
                continue;
            }
            error = "unexpected argument '" + value + "'";
            return ParseResult::kError;
        }
        switch (commandLine.Id()) {
            case kBaresip:
                options.baresip = true;
                afterBaresip = true;
                break;
            case kTwinkle:
                options.twinkle = true;
                break;
            case kTwinkleSocket:
                options.twinkleSocket = value;
                break;
            case kTwinkleEvent:
                options.twinkleEvent = true;
                break;
            case kHelp:
                return ParseResult::kHelp;
            case kVersion:
                return ParseResult::kVersion;
            case kQuiet:
                options.quiet = true;
                break;
            case kControl:
                options.baresip = true;
                if (!baresip::SplitHostPort(value, options.host, options.port)) {
                    error = "--control needs HOST:PORT with a port from 1 to 65535, not '" + value +
                            "'";
                    return ParseResult::kError;
                }
                break;
            case kWatch:
            case kWatchFrom:
                if (!watch::CheckWatchOption(commandLine.Name(), value, error)) {
                    return ParseResult::kError;
                }
                if (commandLine.Id() == kWatch) {
                    options.watch.push_back(value);
                } else {
                    options.watchFrom = value;
                }
                break;
            case kCredentials:
                options.credentials = value;
                break;
            case kWatchExpires: {
                const std::size_t digits = value.find_first_not_of("0123456789");
                const unsigned long seconds =
                    digits == std::string::npos && value.size() <= 6 ? std::stoul(value) : 0;
                if (seconds < 1 || seconds > 86400) {
                    error = "--watch-expires takes seconds from 1 to 86400, not '" + value + "'";
                    return ParseResult::kError;
                }
                options.watchExpires = static_cast<unsigned>(seconds);
                break;
            }
            case kContacts:
                options.contacts = value;
                break;
            case kRegion:
                if (!host::ParseRegion(value, options.region, error)) {
                    return ParseResult::kError;
                }
                options.haveRegion = true;
                break;
            case kModule:
                options.module = value;
                break;
            case kWav:
                options.wav = value;
                break;
        }
    }
}

}  // namespace tolvane::announce
