#include "Call.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>

#include "HostText.h"
#include "HostThread.h"
#include "NeverDestroyed.h"
#include "PhoneNumbers.h"
#include "Signals.h"
#include "SystemText.h"
#include "TracedPlugin.h"
#include "Wakeup.h"
#include "Withheld.h"

namespace tolvane::call {
namespace {

constexpr host::ExplanationWords kWords{"use", "the call is"};
constexpr int kWorkerExitGraceMs = 20;

// How long to wait for `until`, in whole milliseconds rounded up, so that a
// wait never ends before it.
int MillisecondsUntil(std::chrono::steady_clock::time_point until)
{
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
        return 0;
    }
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

}  // namespace

host::Lookup MakeLookup(const Options &options, contacts::AddressBook directory)
{
    const auto &entries = directory.Entries();
    const bool anyNumber = std::any_of(entries.begin(), entries.end(),
                                       [](const auto &entry) { return !entry.numbers.empty(); });
    if (!options.haveName && !anyNumber) {
        return {};
    }
    // Shared, not referred to: the lookup outlives main's variables, since a
    // worker may still ask it at exit.
    const auto book = std::make_shared<const contacts::AddressBook>(std::move(directory));
    const bool haveName = options.haveName;
    const std::string name = host::FromHostText(options.name);  // from the command line
    return [book, haveName, name](const std::string &number, std::string &description,
                                  std::string &note) {
        if (contacts::IsWithheld(number)) {
            note = "withheld";
            return false;
        }
        if (const contacts::AddressEntry *entry = book->Find(std::string(), number)) {
            description = entry->name;
            return true;
        }
        description = name;
        return haveName;
    };
}

int RunCall(const Plugin &plugin, const Options &options, const std::string &modulePath,
            host::PluginMonitor &callbacks, Console &console)
{
    using Clock = std::chrono::steady_clock;
    std::string error;
    if (!support::PrepareHostThread(error)) {
        console.Error(error);
        return 2;
    }

    PhoneInterfaceDescription description{};
    plugin.GetPhoneInterfaceDescription(&description);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", options.ringSeconds);
    console.Note("tolvane-call: calling " + support::PrintableSystemText(options.number) +
                 " through " + support::PrintableSystemText(modulePath) + " (interface " +
                 std::to_string(description.major) + "." + std::to_string(description.minor) +
                 "), ringing " + seconds + " s");

    // Woken by Ctrl-C and by the ring worker's end; timers only for what is
    // due: the late call state, the end of the ring, the progress line.
    static support::Wakeup *const wakeup = &support::NeverDestroyed<support::Wakeup>();
    // Before the ring starts, so that a Ctrl-C as soon as it is heard hangs
    // up (the ring is stopped and the voice released as at the end of a
    // call) rather than ending the program; a second one ends it at once.
    support::InstallStopHandlers(*wakeup);
    callbacks.WakeOnWorkerEnd(wakeup);
    callbacks.Register(plugin);

    host::TracedPlugin traced(plugin, console);
    const int32_t connected = traced.Connect();
    if (connected != 0) {
        callbacks.Fail("Connect returned " + std::to_string(connected) +
                       ": no voice, so nothing is rung");
    } else {
        bool stateGiven = options.lateMs == 0;
        if (stateGiven) {
            traced.SetCallState(options.state, host::FromHostText(options.number));
        }
        // Ring 0 means stop, so a call state of 0 still rings with 1.
        traced.Ring(options.state != 0 ? options.state : 1);

        const auto ringStart = Clock::now();
        const auto ringEnd = ringStart + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(options.ringSeconds));
        const auto stateAt = ringStart + std::chrono::milliseconds(options.lateMs);
        // A terminal shows how long the ring has left, a few times a second.
        const bool showProgress = console.ShowsProgress();
        constexpr auto kProgressStep = std::chrono::milliseconds(100);
        for (;;) {
            wakeup->Clear();
            const auto now = Clock::now();
            if (!stateGiven && now >= stateAt) {
                traced.SetCallState(options.state, host::FromHostText(options.number));
                stateGiven = true;
            }
            if (now >= ringEnd) {
                break;
            }
            if (callbacks.WorkerEnded()) {
                console.Event("! the ring worker has ended by itself; stopping the ring early");
                break;
            }
            if (support::StopRequested()) {
                console.Event("! interrupted; stopping the ring");
                break;
            }
            auto next = ringEnd;
            if (!stateGiven) {
                next = std::min(next, stateAt);
            }
            if (showProgress) {
                console.Progress(std::chrono::duration<double>(ringEnd - now).count(),
                                 callbacks.Utterances());
                next = std::min(next, now + kProgressStep);
            }
            wakeup->Wait(MillisecondsUntil(next));
        }
        console.EndProgress();

        traced.Ring(0);
        // Ring 0 returns when the worker has set its done flag; on some paths
        // the worker still sends its last line after that.
        const auto givenUp = Clock::now() + std::chrono::seconds(5);
        for (;;) {
            wakeup->Clear();
            if (!callbacks.WorkerStarted() || callbacks.WorkerEnded() || Clock::now() >= givenUp) {
                break;
            }
            wakeup->Wait(MillisecondsUntil(givenUp));
        }
    }

    traced.Disconnect();
    support::FinishHostThread();
    support::StopFinished();
    if (callbacks.WorkerStarted()) {
        // The worker's last line comes just before its thread ends; the
        // process ends right after this, so give that thread its last
        // moment first (a leak check at exit would otherwise meet it mid-way).
        wakeup->Clear();
        wakeup->Wait(kWorkerExitGraceMs);
    }

    const int utterances = callbacks.Utterances();
    console.Note("tolvane-call: call over, " + std::to_string(utterances) + " utterance" +
                 (utterances == 1 ? "" : "s") + " started");
    if (callbacks.Failed()) {
        console.Error("call failed: " + callbacks.Failure());
        // The system's reason when the speech could not be written into the
        // --wav file; otherwise what a failure a new user meets first means.
        std::string explanation = host::ExplainSpeechFileFailure(callbacks, options.wav);
        if (explanation.empty()) {
            explanation = host::ExplainSpeakFailure(callbacks.Cause(), kWords);
        }
        if (!explanation.empty()) {
            console.Error(explanation);
        }
        return 1;
    }
    return 0;
}

}  // namespace tolvane::call
