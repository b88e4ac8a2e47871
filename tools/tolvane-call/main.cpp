// tolvane-call: a command-line softphone host for the Tolvane plug-in.  It
// loads the module, rings it with one incoming call and shows what the
// plug-in logs.
#include <cerrno>
#include <cstdio>
#include <string>

#include "Call.h"
#include "Console.h"
#include "Directory.h"
#include "NeverDestroyed.h"
#include "Options.h"
#include "PhoneNumbers.h"
#include "PluginModule.h"
#include "PluginMonitor.h"
#include "SpeechFile.h"
#include "Strings.h"
#include "SystemError.h"
#include "SystemText.h"
#include "Terminal.h"
#include "Wav.h"

#ifndef TOLVANE_CALL_VERSION
#define TOLVANE_CALL_VERSION "0"
#endif

using namespace tolvane::call;
using namespace tolvane::host;
using namespace tolvane::contacts;
using namespace tolvane::support;

namespace {

constexpr int kUsageError = 2;

void ReportWav(const std::string &path, Console &console)
{
    WavSummary summary;
    std::string error;
    if (!SummariseWav(path, summary, error)) {
        console.Error("no speech in " + PrintableSystemText(path) + ": " + error);
        return;
    }
    char text[160];
    std::snprintf(text, sizeof text, "%.1f s of audio: %d announcement%s, %.1f s of speech",
                  summary.audioSeconds, summary.announcements,
                  summary.announcements == 1 ? "" : "s", summary.speechSeconds);
    console.Note("tolvane-call: " + PrintableSystemText(path) + " holds " + text);
}

// `status`, or 1 with a line on stderr when what was written to stdout did
// not all go out.
int FinishOutput(int status)
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        const int error = errno != 0 ? errno : EIO;
        std::fprintf(stderr, "tolvane-call: write error: %s\n",
                     SystemErrorText(static_cast<unsigned long>(error)).c_str());
        return status == 0 ? 1 : status;
    }
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    // The call, its speech file and its exit status do not depend on
    // whether anyone still reads the output.
    IgnoreBrokenPipes();
    Options options;
    std::string error;
    switch (ParseOptions(argc, argv, options, error)) {
        case ParseResult::kHelp:
            std::fputs(Usage(SpeechFileSupported()).c_str(), stdout);
            return FinishOutput(0);
        case ParseResult::kVersion:
            std::puts("tolvane-call " TOLVANE_CALL_VERSION);
            return FinishOutput(0);
        case ParseResult::kError:
            std::fprintf(stderr, "tolvane-call: %s\nTry 'tolvane-call --help'.\n", error.c_str());
            return kUsageError;
        case ParseResult::kRun:
            break;
    }
    // NeverDestroyed: a plug-in thread may still be logging at exit.
    Console &out = NeverDestroyed<Console>("tolvane-call", options.quiet);

    const std::string region = options.haveRegion ? options.region : RegionFromLocale();
    AddressBook directory;
    if (!options.directory.empty() && !LoadDirectory(options.directory, region, directory, error)) {
        out.Error(error);
        return kUsageError;
    }
    for (const std::string &problem :
         CappedLines(directory.Problems(), kShownWarnings,
                     "skipped in " + PrintableSystemText(options.directory))) {
        out.Error(problem);
    }
    if (!CheckSpeechFileOption(options.wav, out)) {
        return kUsageError;
    }

    Plugin plugin{};
    const std::string modulePath = OpenPlugin(options.module, out, plugin);
    if (modulePath.empty()) {
        return kUsageError;
    }
    if (!UseSpeechFileOption(options.wav, out)) {
        return kUsageError;
    }

    PluginMonitor &callbacks =
        PluginMonitor::Install(out, MakeLookup(options, std::move(directory)));
    const int status = RunCall(plugin, options, modulePath, callbacks, out);
    if (!options.wav.empty() && status != kUsageError) {
        ReportWav(options.wav, out);
    }
    const int outputError = out.OutputError();
    if (outputError != 0) {
        out.Error("write error: " + SystemErrorText(static_cast<unsigned long>(outputError)));
        return status == 0 ? 1 : status;
    }
    return status;
}
