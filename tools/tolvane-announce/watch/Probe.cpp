// tolvane-watch-probe: runs the watch source alone and prints what it
// reports, one line per call that rings or ends, until SIGINT or SIGTERM.
//
//   tolvane-watch-probe [--watch-from URI] [--credentials FILE]
//                       [--expires SECONDS] --watch URI...
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

#include "CommandLine.h"
#include "Console.h"
#include "Lasting.h"
#include "UntrustedText.h"
#include "WatchSource.h"

namespace {

using tolvane::announce::CallSink;
using tolvane::announce::IncomingCall;
namespace host = tolvane::host;

// Prints a source's calls as single lines. Ids, numbers and names are escaped or made printable
// first, as they may hold control characters that would break the line; the id is escaped alike in
// both kinds of line, so a ring can be matched with its end.
class PrintingSink final : public CallSink {
public:
    explicit PrintingSink(tolvane::host::Console &out) : out_(out) {}
    void Incoming(const std::string &source, const IncomingCall &call) override
    {
        out_.Event("= " + source + " rings " + host::EscapeControls(call.id) + " number " +
                   host::PrintableText(call.caller.number) +
                   (call.caller.hasDisplayName
                        ? " name " + host::PrintableText(call.caller.displayName)
                        : ""));
    }
    void Ended(const std::string &source, const std::string &id) override
    {
        out_.Event("= " + source + " ended " + host::EscapeControls(id));
    }
    void Lost(const std::string &source) override { out_.Event("= " + source + " lost"); }

private:
    // Not owned: the console has to outlive the sink.
    tolvane::host::Console &out_;
};

// The ids that tie the option table in main to the cases of its switch.
enum { kWatch, kFrom, kCredentials, kExpires };

}  // namespace

int main(int argc, char **argv)
{
    using namespace tolvane;
    // Blocked in every thread, the ones the plug-in starts included: they
    // are taken by sigwait below.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    // Must come before any thread starts, as threads inherit the mask. In a thread that did not
    // block them, either signal would end the process at once, without the orderly stop below.
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    const host::OptionSpec options[] = {
        {"--watch", host::OptionValue::kNonEmpty, kWatch},
        {"--watch-from", host::OptionValue::kNonEmpty, kFrom},
        {"--credentials", host::OptionValue::kNonEmpty, kCredentials},
        {"--expires", host::OptionValue::kNonEmpty, kExpires},
    };
    // Lasting: the console's lines may outlive main.
    host::Console &out = host::Lasting<host::Console>("tolvane-watch-probe", false);
    announce::watch::WatchSettings settings;
    host::CommandLine line(argc, argv, options, true);
    std::string error;
    for (auto item = line.Next(); item != host::CommandLine::Item::kEnd; item = line.Next()) {
        if (item != host::CommandLine::Item::kOption) {
            out.Error(item == host::CommandLine::Item::kError ? line.Error()
                                                              : "unexpected " + line.Value());
            return 2;
        }
        switch (line.Id()) {
            case kWatch:
            case kFrom:
                // Both options take a URI and share the check. Each --watch adds an extension,
                // while a later --watch-from replaces the earlier one.
                if (!announce::watch::CheckWatchUri(line.Value(), error)) {
                    out.Error(error);
                    return 2;
                }
                if (line.Id() == kWatch) {
                    settings.uris.push_back(line.Value());
                } else {
                    settings.from = line.Value();
                }
                break;
            case kCredentials:
                settings.credentialsPath = line.Value();
                // Loaded while the options are read, so a bad file ends the probe with status 2
                // before anything is subscribed. A second --credentials replaces the first one's
                // entries and does not add to them.
                if (!announce::watch::LoadCredentials(line.Value(), settings.credentials, error)) {
                    out.Error(error);
                    return 2;
                }
                break;
            case kExpires:
                settings.expires =
                    static_cast<unsigned>(std::strtoul(line.Value().c_str(), nullptr, 10));
                break;
        }
    }
    if (settings.uris.empty()) {
        out.Error("give an extension to watch with --watch URI");
        return 2;
    }

    announce::watch::WatchSource source(settings,
                                        [&out](const std::string &line) { out.Event(line); });
    PrintingSink sink(out);
    // Written by the runner thread and read only after join, so it needs no lock.
    int status = 0;
    // Run gets a thread of its own, because main has to sit in sigwait meanwhile.
    std::thread runner([&] {
        status = source.Run(sink);
        // Wakes the signal wait when the source ends by itself.
        kill(getpid(), SIGTERM);
    });
    int signal = 0;
    // Takes SIGINT, SIGTERM or the runner's own SIGTERM. Being blocked, a signal sent before this
    // point stays pending and is not lost, even if Run returns at once.
    sigwait(&stops, &signal);
    out.Event("! stopping");
    // Also reached when Run has already returned, so Stop must allow for a source that ended by
    // itself.
    source.Stop();
    // The runner uses source, sink and status by reference, so it has to be finished before they
    // go out of scope.
    runner.join();
    return status;
}
