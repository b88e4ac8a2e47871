/*
 * Builds the --help text and turns argv into an Options. ParseOptions drives a
 * host::ProgramCommandLine that is given the same Options object and yields one item at a time: an
 * option listed in kOptions comes back by its id and is stored here, and the single plain argument
 * becomes the number. Each value is checked as it arrives, but --late is compared with the ring
 * time only at the end of the line, so the two may come in either order. The first error ends the
 * parsing and leaves `options` partly filled.
 */
#include "Options.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "CommandLine.h"
#include "PhoneNumbers.h"
#include "SystemText.h"

namespace tolvane::call {

// Joins this program's own text with the parts shared through host:: and contacts::. `speechFile`
// decides two places that must agree: the --wav paragraph, and the last words on exit status 2,
// which name the --wav file only where the option is described.
std::string Usage(bool speechFile)
{
    std::string usage =
        "Usage: tolvane-call [options] NUMBER\n"
        "Rings the Tolvane phone plug-in with an incoming call from NUMBER and shows\n"
        "every log line it sends, with the time since start and the thread.\n"
        "\n";
    usage += host::ModuleOptionHelp("tolvane-call");
    usage +=
        "  --name TEXT          answer the number-description lookup with TEXT for\n"
        "                       every number (with --directory: for numbers not in it)\n"
        "  --directory FILE     answer it from a file of \"number,name\" lines\n"
        "                       (UTF-8, at most 1 MiB; # starts a comment), or from\n"
        "                       a vCard file (.vcf, at most 64 MiB): the name of the\n"
        "                       card with the number\n";
    usage += contacts::RegionOptionHelp();
    usage +=
        "  --ring SECONDS       how long the phone rings before the host stops it\n"
        "                       (default 6)\n"
        "  --state N            the call state handed to SetCallState (default 1);\n"
        "                       0 is \"no call state yet\": the plug-in waits its 1 s,\n"
        "                       then announces (Ring is given 1, since Ring 0 stops)\n"
        "  --late MS            give the call state MS milliseconds after ringing\n"
        "                       starts (shows the wait)\n";
    if (speechFile) {
        usage +=
            "  --wav FILE           send the speech into FILE instead of the sound device,\n"
            "                       emptying it first; at the end say how long it is and\n"
            "                       how many announcements it holds.  FILE must be a\n"
            "                       regular file or a new one, and is this program's\n"
            "                       alone while it runs: another program given it, or a\n"
            "                       link to it, is refused, and a link put in its place\n"
            "                       later is not followed\n";
    }
    usage += "  --quiet              print only errors\n";
    usage += host::HelpOptionsHelp();
    usage += "\n";
    usage += contacts::NumberMatching();
    usage +=
        "\n"
        "\n"
        "Exit status: 0 the call went through; 1 the plug-in reported a failure\n"
        "(Connect result 1, a speak failure or another failure line) or handed back\n"
        "a wrong cookie, or the output could not all be written; 2 nothing was\n"
        "rung: the module could not be used, or the command line, the directory\n";
    usage += speechFile ? "file or the --wav file is wrong.  Ctrl-C while ringing hangs up.\n"
                        : "file is wrong.  Ctrl-C while ringing hangs up.\n";
    return usage;
}

namespace {

// Reads the whole of `text` as a decimal integer within low..high. strtoll stops at the first
// character it cannot use, so "12x" leaves `end` at the 'x' and is refused. `value` may have been
// overwritten even when the result is false.
bool ParseInteger(const std::string &text, long long low, long long high, long long &value)
{
    // Without this an empty text would pass as 0: strtoll reads nothing and leaves `end` on the
    // terminating NUL.
    if (text.empty()) {
        return false;
    }
    // strtoll reports overflow through errno but does not reset it on success, so a value left by
    // an earlier call would refuse a good number.
    errno = 0;
    char *end = nullptr;
    value = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && value >= low && value <= high;
}

// Reads the whole of `text` as seconds from 0 to 86400, fractions included. The test for a leading
// sign also refuses "-0", which the range test would let through because -0.0 >= 0 holds. An
// overflowing text such as "1e999" becomes infinity and fails isfinite, so errno is not needed
// here.
bool ParseSeconds(const std::string &text, double &value)
{
    if (text.empty() || text[0] == '-' || text[0] == '+') {
        return false;
    }
    char *end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return *end == '\0' && std::isfinite(value) && value >= 0 && value <= 86400;
}

// The ids tie a row of kOptions to its case in ParseOptions; a new option needs both.
enum OptionId { kName = 1, kDirectory, kRing, kState, kLate };

// --name is kRequired and not kNonEmpty because an empty TEXT is a valid answer. The parsers above
// refuse an empty value for --ring, --state and --late themselves.
const support::OptionSpec kOptions[] = {
    {"--name", support::OptionValue::kRequired, kName},
    {"--directory", support::OptionValue::kNonEmpty, kDirectory},
    {"--ring", support::OptionValue::kRequired, kRing},
    {"--state", support::OptionValue::kRequired, kState},
    {"--late", support::OptionValue::kRequired, kLate},
};

}  // namespace

ParseResult ParseOptions(int argc, char **argv, Options &options, std::string &error)
{
    bool haveNumber = false;
    host::ProgramCommandLine commandLine(argc, argv, kOptions, true, options);
    for (;;) {
        // Only kOwn leaves this switch by break and goes on to the value handling below; the other
        // items return or continue with the next one.
        switch (commandLine.Next()) {
            case host::ProgramCommandLine::Item::kStop:
                // The shared command line ends the parsing itself here, and both the result and
                // any text in `error` come from its Stop().
                return commandLine.Stop(error);
            case host::ProgramCommandLine::Item::kOwn:
                break;
            case host::ProgramCommandLine::Item::kArgument:
                if (haveNumber) {
                    error = "more than one NUMBER given ('" +
                            support::PrintableSystemText(options.number) + "' and '" +
                            support::PrintableSystemText(commandLine.Value()) + "')";
                    return ParseResult::kError;
                }
                options.number = commandLine.Value();
                haveNumber = true;
                continue;
            case host::ProgramCommandLine::Item::kEnd:
                if (!haveNumber) {
                    error = "no NUMBER given";
                    return ParseResult::kError;
                }
                // Compared in milliseconds, and equal is allowed: with --ring 2.5 the limit is
                // 2500, so --late 2500 passes and 2501 is refused. Without --ring the default of 6
                // seconds gives 6000.
                if (options.lateMs > options.ringSeconds * 1000) {
                    error = "--late must not be longer than the ring time";
                    return ParseResult::kError;
                }
                return ParseResult::kRun;
        }
        const std::string &value = commandLine.Value();
        long long number = 0;
        switch (commandLine.Id()) {
            case kName:
                options.name = value;
                // Kept apart from the text, since an empty `name` alone cannot tell --name "" from
                // no --name.
                options.haveName = true;
                break;
            case kDirectory:
                options.directory = value;
                break;
            case kRing:
                // Written straight into the options, so a refused value may stay there; the error
                // return keeps it from being used.
                if (!ParseSeconds(value, options.ringSeconds)) {
                    error = "--ring needs a number of seconds from 0 to 86400, not '" +
                            support::PrintableSystemText(value) + "'";
                    return ParseResult::kError;
                }
                break;
            case kState:
                // The bounds are those of int32_t, so the cast below loses nothing.
                if (!ParseInteger(value, INT32_MIN, INT32_MAX, number)) {
                    error = "--state needs a 32-bit integer, not '" +
                            support::PrintableSystemText(value) + "'";
                    return ParseResult::kError;
                }
                options.state = static_cast<int32_t>(number);
                break;
            case kLate:
                // 86400000 ms is 86400 s, the longest ring time accepted, and it fits an int.
                if (!ParseInteger(value, 0, 86400000, number)) {
                    error = "--late needs a number of milliseconds from 0, not '" +
                            support::PrintableSystemText(value) + "'";
                    return ParseResult::kError;
                }
                options.lateMs = static_cast<int>(number);
                break;
        }
    }
}

}  // namespace tolvane::call
