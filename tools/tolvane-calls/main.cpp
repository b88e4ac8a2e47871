// tolvane-calls: the calls that tolvane-announce recorded, newest first.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "CallList.h"
#include "CallLogFile.h"
#include "CommandLine.h"
#include "HostText.h"
#include "Since.h"
#include "SystemText.h"
#include "Terminal.h"

#ifndef TOLVANE_CALLS_VERSION
// Has to be a string literal, since --version joins it to the program's name at compile time.
#define TOLVANE_CALLS_VERSION "0"
#endif

using namespace tolvane;
using namespace tolvane::calls;
using namespace tolvane::calllog;

namespace {

// The exit status 2 that the help text promises for a wrong command line.
constexpr int kUsageError = 2;

// Breaks off inside the parenthesis after "default"; main prints DefaultCallLogHelp() there and
// then kUsageTail, which closes it. The three must be printed in this order.
const char kUsageHead[] =
    "Usage: tolvane-calls [options]\n"
    "Shows the calls that tolvane-announce recorded, newest first: when each one\n"
    "rang, the line, the caller, the number, how it ended (answered, given up by\n"
    "the caller, missed) and how many times it was announced.  The rotated older\n"
    "file (FILE.1) is read too.  Times are shown in the local time zone (TZ),\n"
    "whatever zone they were recorded in; a time the clocks show twice, in the\n"
    "hour they are turned back, is shown with its offset (02:30 +02:00).\n"
    "\n"
    "Options:\n"
    "  --call-log FILE      the log to read (default\n"
    "                       ";
const char kUsageTail[] =
    ")\n"
    "  --missed             only the calls missed: not answered here and not\n"
    "                       blocked (given up, lost, or rung in the quiet hours)\n"
    "  --since WHEN         only the calls since WHEN: a date (2026-12-24), today,\n"
    "                       yesterday, a local time ('2026-12-24 08:00'), a time\n"
    "                       with its offset (2026-12-24T08:00:00+01:00) or a\n"
    "                       time ago (2h, 30m, 1d, 1w)\n"
    "  --json               the records themselves, one JSON object a line, newest\n"
    "                       first, for other programs; their times as recorded,\n"
    "                       with the offset of the zone that recorded them\n"
    "  -h, --help, --version\n"
    "\n"
    "On a terminal the columns are lined up and missed calls are shown in colour\n"
    "(unless NO_COLOR is set); elsewhere the fields are separated by tabs.  A line\n"
    "of the log that is no record is skipped with a warning naming it.\n"
    "\n"
    "Exit status: 0 the calls were shown (also none); 1 the log cannot be read;\n"
    "2 the command line is wrong.\n";

// These ids link kOptions to the switch in main; -h and --help share one.
enum OptionId { kCallLog = 1, kMissed, kSince, kJson, kHelp, kVersion };

// --call-log does not take an empty FILE, because main reads an empty path as "not given" and
// falls back to the default log.
const support::OptionSpec kOptions[] = {
    {"--call-log", support::OptionValue::kNonEmpty, kCallLog},
    {"--missed", support::OptionValue::kNone, kMissed},
    {"--since", support::OptionValue::kRequired, kSince},
    {"--json", support::OptionValue::kNone, kJson},
    {"-h", support::OptionValue::kNone, kHelp},
    {"--help", support::OptionValue::kNone, kHelp},
    {"--version", support::OptionValue::kNone, kVersion},
};

// Returns the exit status as well as printing, so that main can end with `return Usage(...)`.
int Usage(const std::string &error)
{
    std::fprintf(stderr, "tolvane-calls: %s\nTry 'tolvane-calls --help'.\n", error.c_str());
    return kUsageError;
}

// For text meant for people, which is converted from UTF-8 for the host; the --json output does
// not go through here.
void Write(std::FILE *stream, const std::string &utf8)
{
    support::WriteText(stream, host::ToHostText(utf8));
}

}  // namespace

// Runs in four steps: the command line, reading the log, choosing the calls, printing. Nothing is
// read until the whole command line has been accepted.
int main(int argc, char **argv)
{
    // Comes before the options are parsed, since --help and the error messages already write.
    support::IgnoreBrokenPipes();
    std::string path;
    bool missed = false;
    bool json = false;
    bool haveSince = false;
    std::int64_t since = 0;
    support::CommandLine commandLine(argc, argv, kOptions, false);
    for (;;) {
        const support::CommandLine::Item item = commandLine.Next();
        if (item == support::CommandLine::Item::kEnd) {
            break;
        }
        if (item == support::CommandLine::Item::kError) {
            return Usage(commandLine.Error());
        }
        if (item == support::CommandLine::Item::kArgument) {
            return Usage("unexpected argument '" +
                         support::PrintableSystemText(commandLine.Value()) + "'");
        }
        std::string error;
        switch (commandLine.Id()) {
            case kCallLog:
                path = commandLine.Value();
                break;
            case kMissed:
                missed = true;
                break;
            case kSince:
                // A time ago counts from the moment the option is parsed, not from the end of
                // reading. If --since is given twice, the later one wins.
                if (!ParseSince(commandLine.Value(), static_cast<std::int64_t>(std::time(nullptr)),
                                since, error)) {
                    return Usage(error);
                }
                haveSince = true;
                break;
            case kJson:
                json = true;
                break;
            // Ends the program at once: the log is not touched, and main asks for no further
            // items.
            case kHelp:
                std::fputs(kUsageHead, stdout);
                std::fputs(DefaultCallLogHelp(), stdout);
                std::fputs(kUsageTail, stdout);
                return 0;
            case kVersion:
                std::puts("tolvane-calls " TOLVANE_CALLS_VERSION);
                return 0;
        }
    }
    // The default is looked up only now, so --call-log works even where neither environment
    // variable is set.
    if (path.empty()) {
        path = DefaultCallLogPath();
        if (path.empty()) {
            return Usage(
                "no call log to read (neither XDG_STATE_HOME nor HOME is set): name it "
                "with --call-log FILE");
        }
    }

    std::vector<ListedCall> calls;
    std::vector<std::string> warnings;
    std::string error;
    const bool read = ReadCalls(path, calls, warnings, error);
    // Printed before the result is looked at: ReadCalls hands over its warnings when it fails too,
    // and they may concern the file that could be read.
    for (const std::string &warning : warnings) {
        Write(stderr, "tolvane-calls: " + warning + "\n");
    }
    if (!read) {
        Write(stderr, "tolvane-calls: " + error + "\n");
        return 1;
    }
    std::vector<ListedCall> shown;
    // A call has to pass both filters when both are given. The bound is inclusive: one that began
    // exactly at `since` is shown. The order of `calls` is kept, so the output stays newest first;
    // the moved-from entries are not used again.
    for (ListedCall &call : calls) {
        if ((missed && !Missed(call.record)) || (haveSince && call.began < since)) {
            continue;
        }
        shown.push_back(std::move(call));
    }
    if (json) {
        std::string out;
        for (const ListedCall &call : shown) {
            // Nothing is added between the records, so the line break has to be part of what
            // ToJsonLine returns.
            out += ToJsonLine(call.record);
        }
        std::fwrite(out.data(), 1, out.size(), stdout);  // UTF-8, for programs
    } else {
        // Decides the layout as well as the colour: padded columns on a terminal, tabs into a pipe
        // or a file.
        const bool terminal = support::IsTerminal(stdout);
#ifdef _WIN32
        const bool colour = false;
#else
        // An empty NO_COLOR counts as not set. A missing TERM does not turn the colour off; only
        // the value "dumb" does.
        const char *noColour = std::getenv("NO_COLOR");
        const char *term = std::getenv("TERM");
        const bool colour = terminal && (noColour == nullptr || noColour[0] == '\0') &&
                            !(term != nullptr && std::string(term) == "dumb");
#endif
        Write(stdout, FormatTable(shown, terminal, colour));
    }
    // Flushed here and not left to the exit, where a failed write, to a full disk for example,
    // could no longer change the exit status.
    return std::fflush(stdout) == 0 ? 0 : 1;
}
