#include "Call.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>

#include "HostText.h"
#include "HostThread.h"
#include "PhoneNumbers.h"
#include "Withheld.h"

namespace tolvane::call {
namespace {

// Ctrl-C while ringing hangs up: the ring is stopped and the voice released
// as at the end of a call.  A second Ctrl-C ends the program at once.
volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void OnInterrupt(int)
{
    g_interrupted = 1;
    std::signal(SIGINT, SIG_DFL);
}

std::string Quoted(const std::string &text)
{
    return "\"" + text + "\"";
}

void Pause(std::chrono::milliseconds time)
{
    std::this_thread::sleep_for(time);
}

// One line on what a speak failure means and the way out, for the failures
// a new user meets first.
void ExplainFailure(const host::PluginMonitor &callbacks, Console &console)
{
    switch (callbacks.Cause()) {
        case host::PluginMonitor::SpeakFailureCause::kNoSoundDevice:
            console.Error(
                "no sound device could play the speech; use --wav FILE to have it written into a "
                "WAV file instead");
            break;
        case host::PluginMonitor::SpeakFailureCause::kWineVoice:
            console.Error(
                "Wine's system voice cannot speak (E_NOTIMPL); on Windows the call is heard "
                "through the system voice");
            break;
        case host::PluginMonitor::SpeakFailureCause::kNone:
            break;
    }
}

}  // namespace

host::Lookup MakeLookup(const Options &options, const Directory &directory,
                        const std::string &region)
{
    if (!options.haveName && directory.entries.empty()) {
        return {};
    }
    // Shared, not referred to: the lookup outlives main's variables, since a
    // worker may still ask it at exit.
    struct Book {
        host::PhoneNumbers numbers;
        std::map<std::string, std::size_t> words;  // entries whose "number" is none
        std::vector<std::string> names;            // host text
    };
    auto book = std::make_shared<Book>();
    book->numbers = host::PhoneNumbers(region);
    for (const DirectoryEntry &entry : directory.entries) {
        if (!book->numbers.Add(entry.number, book->names.size())) {
            book->words.emplace(entry.number, book->names.size());
        }
        book->names.push_back(host::ToHostText(entry.name));
    }
    const bool haveName = options.haveName;
    const std::string name = options.name;
    return [book, haveName, name](const std::string &number, std::string &description,
                                  std::string &note) {
        if (host::IsWithheld(number)) {
            note = "withheld";
            return false;
        }
        std::size_t found = book->numbers.Find(number);
        if (found == host::PhoneNumbers::kNone) {
            const auto word = book->words.find(number);
            found = word == book->words.end() ? found : word->second;
        }
        if (found != host::PhoneNumbers::kNone) {
            description = book->names[found];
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
    if (!host::PrepareHostThread(error)) {
        console.Error(error);
        return 2;
    }

    PhoneInterfaceDescription description{};
    plugin.GetPhoneInterfaceDescription(&description);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", options.ringSeconds);
    console.Note("tolvane-call: calling " + options.number + " through " + modulePath +
                 " (interface " + std::to_string(description.major) + "." +
                 std::to_string(description.minor) + "), ringing " + seconds + " s");

    callbacks.Register(plugin);

    console.Event("> Connect()");
    const int32_t connected = plugin.Connect();
    console.Event("< Connect() = " + std::to_string(connected));
    if (connected != 0) {
        callbacks.Fail("Connect returned " + std::to_string(connected) +
                       ": no voice, so nothing is rung");
    } else {
        const std::string setCallState =
            "> SetCallState(" + std::to_string(options.state) + ", " + Quoted(options.number) + ")";
        bool stateGiven = options.lateMs == 0;
        if (stateGiven) {
            console.Event(setCallState);
            plugin.SetCallState(options.state, options.number.c_str());
        }
        // Ring 0 means stop, so a call state of 0 still rings with 1.
        const int32_t ringState = options.state != 0 ? options.state : 1;
        console.Event("> Ring(" + std::to_string(ringState) + ")");
        plugin.Ring(ringState);

        std::signal(SIGINT, &OnInterrupt);
        const auto ringStart = Clock::now();
        const auto ringTime = std::chrono::duration<double>(options.ringSeconds);
        const auto late = std::chrono::milliseconds(options.lateMs);
        for (;;) {
            const auto elapsed = Clock::now() - ringStart;
            if (!stateGiven && elapsed >= late) {
                console.Event(setCallState);
                plugin.SetCallState(options.state, options.number.c_str());
                stateGiven = true;
            }
            if (elapsed >= ringTime) {
                break;
            }
            if (callbacks.WorkerEnded()) {
                console.Event("! the ring worker has ended by itself; stopping the ring early");
                break;
            }
            if (g_interrupted != 0) {
                console.Event("! interrupted; stopping the ring");
                break;
            }
            console.Progress(std::chrono::duration<double>(ringTime - elapsed).count(),
                             callbacks.Utterances());
            Pause(std::chrono::milliseconds(50));
        }
        console.EndProgress();

        console.Event("> Ring(0)");
        plugin.Ring(0);
        console.Event("< Ring(0) returned");
        // Ring 0 returns when the worker has set its done flag; on some paths
        // the worker still sends its last line after that.
        const auto stopped = Clock::now();
        while (callbacks.WorkerStarted() && !callbacks.WorkerEnded() &&
               Clock::now() - stopped < std::chrono::seconds(5)) {
            Pause(std::chrono::milliseconds(10));
        }
    }

    console.Event("> Disconnect()");
    plugin.Disconnect();
    host::FinishHostThread();

    const int utterances = callbacks.Utterances();
    console.Note("tolvane-call: call over, " + std::to_string(utterances) + " utterance" +
                 (utterances == 1 ? "" : "s") + " started");
    if (callbacks.Failed()) {
        console.Error("call failed: " + callbacks.Failure());
        ExplainFailure(callbacks, console);
        return 1;
    }
    return 0;
}

}  // namespace tolvane::call
