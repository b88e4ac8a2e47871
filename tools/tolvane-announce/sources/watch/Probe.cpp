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
#include "NeverDestroyed.h"
#include "UntrustedText.h"
#include "WatchSource.h"

namespace {

using tolvane::announce::CallSink;
using tolvane::announce::IncomingCall;
namespace support = tolvane::support;

// Its methods are called while Run is working on the runner thread, as main uses the same console
// from its own.
class PrintingSink final : public CallSink {
public:
    explicit PrintingSink(tolvane::support::Console &out) : out_(out) {}
    void Incoming(const std::string &source, const IncomingCall &call) override
    {
        // The id, number and name come from the calling side, so they are escaped or made
        // printable before they reach the terminal. The name part is left out when the call has no
        // display name.
        out_.Event("= " + source + " rings " + support::EscapeControls(call.id) + " number " +
                   support::PrintableText(call.caller.number) +
                   (call.caller.hasDisplayName
                        ? " name " + support::PrintableText(call.caller.displayName)
                        : ""));
    }
    void Ended(const std::string &source, const std::string &id) override
    {
        out_.Event("= " + source + " ended " + support::EscapeControls(id));
    }
    void Lost(const std::string &source) override { out_.Event("= " + source + " lost"); }

private:
    tolvane::support::Console &out_;
};

// These ids tie the option table in main to the cases of its switch.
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
    // Has to come before any thread starts, since threads inherit the mask. A stop signal that
    // arrives during the setup stays pending until sigwait takes it.
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    const support::OptionSpec options[] = {
        {"--watch", support::OptionValue::kNonEmpty, kWatch},
        {"--watch-from", support::OptionValue::kNonEmpty, kFrom},
        {"--credentials", support::OptionValue::kNonEmpty, kCredentials},
        {"--expires", support::OptionValue::kNonEmpty, kExpires},
    };
    // NeverDestroyed: the console's lines may outlive main.
    support::Console &out = support::NeverDestroyed<support::Console>("tolvane-watch-probe", false);
    announce::watch::WatchSettings settings;
    support::CommandLine line(argc, argv, options, true);
    std::string error;
    for (auto item = line.Next(); item != support::CommandLine::Item::kEnd; item = line.Next()) {
        if (item != support::CommandLine::Item::kOption) {
            // Bad usage ends with status 2 before any source is made.
            out.Error(item == support::CommandLine::Item::kError ? line.Error()
                                                                 : "unexpected " + line.Value());
            return 2;
        }
        switch (line.Id()) {
            case kWatch:
            case kFrom:
                // Both kinds of URI pass the same check, and only then does the id decide where
                // the value goes.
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
                // Loaded while the options are read, so an unusable file stops the probe before it
                // subscribes to anything.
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
    // Written by the runner and read by main only after join, so it needs no lock.
    int status = 0;
    // Run occupies this thread until the source ends, leaving main free to wait for signals.
    std::thread runner([&] {
        status = source.Run(sink);
        // Wakes the signal wait when the source ends by itself.
        kill(getpid(), SIGTERM);
    });
    int signal = 0;
    // Returns for SIGINT, SIGTERM or the runner's own SIGTERM. If the user stopped the probe
    // first, the runner's later signal just stays pending: it is still blocked, so it can't kill
    // the process before the status is returned.
    sigwait(&stops, &signal);
    out.Event("! stopping");
    // Also reached when Run has already returned by itself, so Stop must cope with a source that
    // has ended.
    source.Stop();
    // The runner uses `source`, `sink` and `status` by reference, so it must finish before they go
    // out of scope. Destroying a thread that was not joined would also terminate the program.
    runner.join();
    return status;
}
