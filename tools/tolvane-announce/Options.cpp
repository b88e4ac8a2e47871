#include "Options.h"

#include "CommandLine.h"
#include "PhoneNumbers.h"
#include "baresip/Connection.h"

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
        "                       announcer and end, printing nothing\n"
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
        "the contacts file or the --wav file is wrong.\n";
    return usage;
}

namespace {

enum OptionId {
    kBaresip = 1,
    kControl,
    kTwinkle,
    kTwinkleSocket,
    kTwinkleEvent,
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
            if (!options.baresip && !options.twinkle) {
                options.baresip = true;  // the default source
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
