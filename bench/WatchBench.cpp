// tolvane-watch-bench: how long tolvane-announce's watch source and
// announcer take from a NOTIFY that makes a call ring arriving, and from the
// INVITE's arrival at the watched extension's phone, to the first utterance
// started (the plug-in's "TTS SAPI Speaking..." line) and to its first
// samples written into the speech file; each beside its floor in the same
// run (the server's own INVITE -> NOTIFY, libespeak-ng's own first buffer of
// the same sentence) and the ratio.  Run by bench/office_bench.py, which
// starts a Kamailio and two baresip phones and makes the calls:
//
//     tolvane-watch-bench --watch URI [--module PATH] [--wav FILE]
//                         [--invite-port PORT]
//
// Shows the announcer's lines as tolvane-announce does; on SIGINT or SIGTERM
// prints the figures.  The INVITEs to PORT (the extension's phone) are
// captured on the loopback's packet socket, which needs CAP_NET_RAW.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Announcer.h"
#include "Console.h"
#include "EngineFloor.h"
#include "FirstSound.h"
#include "InviteCapture.h"
#include "ModuleLoader.h"
#include "PluginLog.h"
#include "PluginMonitor.h"
#include "Signals.h"
#include "SpeechFile.h"
#include "SpeechFileWatch.h"
#include "Waiter.h"
#include "WatchSource.h"

using namespace tolvane;
using Clock = std::chrono::steady_clock;

namespace {

std::atomic<int64_t> g_notifyAt{0};  // ns since the clock's epoch; 0: no call waits for its first
std::atomic<int64_t> g_spokeAt{0};
std::atomic<bool> g_done{false};
bench::Waiter g_waiter;
bench::SpokenSentence g_spoken;

int64_t Nanoseconds(Clock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

int32_t TOLVANE_CALL OnLog(uint32_t cookie, const char *text)
{
    if (text != nullptr && std::strcmp(text, host::log_text::kSpeaking) == 0 && g_notifyAt != 0) {
        int64_t none = 0;
        if (g_spokeAt.compare_exchange_strong(none, Nanoseconds(Clock::now()))) {
            g_waiter.Notify();
        }
    }
    return host::PluginMonitor::LogCallback()(cookie, text);
}

}  // namespace

int main(int argc, char **argv)
{
    announce::watch::WatchSettings settings;
    std::string module = TOLVANE_BENCH_MODULE;  // the module of this build
    std::string wav = "/tmp/tolvane-watch-bench.wav";
    int invitePort = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--watch") == 0) {
            settings.uris.push_back(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--module") == 0) {
            module = argv[i + 1];
        } else if (std::strcmp(argv[i], "--wav") == 0) {
            wav = argv[i + 1];
        } else if (std::strcmp(argv[i], "--invite-port") == 0) {
            invitePort = std::atoi(argv[i + 1]);
        }
    }
    std::string error;
    bench::EngineFloor floor;  // before any thread
    if (!floor.Start(error)) {
        std::fprintf(stderr, "tolvane-watch-bench: no floor: %s\n", error.c_str());
        return 2;
    }
    host::Module *loaded = host::LoadModule(module, error);
    PluginEntryPoints plugin{};
    std::string missing;
    if (settings.uris.empty() || loaded == nullptr ||
        !host::ResolvePlugin(loaded, plugin, missing) || !host::UseSpeechFile(wav, error)) {
        std::fprintf(stderr, "tolvane-watch-bench: cannot run: %s%s\n", error.c_str(),
                     missing.c_str());
        return 2;
    }
    bench::SpeechFileWatch speech(g_waiter);
    if (!speech.Open(wav, error)) {
        std::fprintf(stderr, "tolvane-watch-bench: %s\n", error.c_str());
        return 2;
    }
    bench::InviteCapture invites;
    if (invitePort != 0 && !invites.Open({invitePort}, error)) {
        std::fprintf(stderr, "tolvane-watch-bench: no INVITE figures: %s\n", error.c_str());
    }
    settings.ringingNotify = [&speech](Clock::time_point at) {
        int64_t none = 0;
        if (g_notifyAt == 0) {
            speech.Forget();  // the last call's utterance has ended
        }
        g_notifyAt.compare_exchange_strong(none, Nanoseconds(at));
    };

    static support::Console *const console = new support::Console("tolvane-watch-bench", false);
    static announce::Announcer *const announcer =
        new announce::Announcer(plugin, *console, nullptr);
    support::InstallStopHandlers(announcer->Wakeup());
    host::PluginMonitor &callbacks =
        host::PluginMonitor::Install(*console, g_spoken.Around(announcer->Lookup()));
    // Each call's figures once its first samples are written; then the next.
    std::vector<bench::FirstSound> calls;
    std::thread collector([&] {
        while (!g_done) {
            if (!g_waiter.WaitFor(
                    [&] {
                        return g_done ||
                               (g_notifyAt != 0 && g_spokeAt != 0 && speech.Written() != 0);
                    },
                    std::chrono::seconds(1)) ||
                g_done) {
                continue;
            }
            bench::FirstSound sound;
            sound.invite = invites.Arrived();
            sound.event = g_notifyAt;
            sound.spoke = g_spokeAt;
            sound.written = speech.Written();
            sound.engine = floor.FirstBuffer(g_spoken.Last());
            calls.push_back(sound);
            invites.Forget();
            g_spokeAt = 0;
            g_notifyAt = 0;
        }
    });
    static announce::watch::WatchSource *const source =
        new announce::watch::WatchSource(settings, announcer->Lines());
    const int status = announcer->Run(callbacks, &OnLog, {source}, &support::StopRequested);
    support::StopFinished();
    g_done = true;
    g_waiter.Notify();
    collector.join();
    floor.Stop();
    invites.Close();
    speech.Close();
    if (calls.empty()) {
        return status != 0 ? status : 1;
    }
    std::printf("tolvane-watch-bench: %s\n", module.c_str());
    bench::PrintFirstSound("watch", "the NOTIFY that says the call is early, received", calls);
    return status;
}
