// tolvane-watch-bench: how long tolvane-announce's watch source and
// announcer take from a NOTIFY that makes a call ring arriving to the first
// utterance started (the plug-in's "TTS SAPI Speaking..." line).  Run by
// bench/office_bench.py, which starts a Kamailio and two baresip phones and
// makes the calls:
//
//     tolvane-watch-bench --watch URI [--module PATH] [--wav FILE]
//
// Shows the announcer's lines as tolvane-announce does; on SIGINT or SIGTERM
// prints the median and the worst.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Announcer.h"
#include "Console.h"
#include "ModuleLoader.h"
#include "PluginLog.h"
#include "PluginMonitor.h"
#include "Signals.h"
#include "SpeechFile.h"
#include "WatchSource.h"

using namespace tolvane;
using Clock = std::chrono::steady_clock;

namespace {

std::atomic<int64_t> g_notifyAt{0};  // ns since the clock's epoch; 0: no call waits for its first
std::mutex g_lock;
std::vector<double> g_latencies;  // ms; guarded by g_lock

int64_t Nanoseconds(Clock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

int32_t TOLVANE_CALL OnLog(uint32_t cookie, const char *text)
{
    if (text != nullptr && std::strcmp(text, host::log_text::kSpeaking) == 0) {
        const int64_t spoke = Nanoseconds(Clock::now());
        const int64_t notified = g_notifyAt.exchange(0);
        if (notified != 0) {
            std::lock_guard<std::mutex> hold(g_lock);
            g_latencies.push_back(static_cast<double>(spoke - notified) / 1e6);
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
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--watch") == 0) {
            settings.uris.push_back(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--module") == 0) {
            module = argv[i + 1];
        } else if (std::strcmp(argv[i], "--wav") == 0) {
            wav = argv[i + 1];
        }
    }
    std::string error;
    host::Module *loaded = host::LoadModule(module, error);
    PluginEntryPoints plugin{};
    std::string missing;
    if (settings.uris.empty() || loaded == nullptr ||
        !host::ResolvePlugin(loaded, plugin, missing) || !host::UseSpeechFile(wav, error)) {
        std::fprintf(stderr, "tolvane-watch-bench: cannot run: %s%s\n", error.c_str(),
                     missing.c_str());
        return 2;
    }
    settings.ringingNotify = [](Clock::time_point at) { g_notifyAt = Nanoseconds(at); };

    static host::Console *const console = new host::Console("tolvane-watch-bench", false);
    static announce::Announcer *const announcer =
        new announce::Announcer(plugin, *console, nullptr);
    host::InstallStopHandlers(announcer->Wakeup());
    host::PluginMonitor &callbacks = host::PluginMonitor::Install(*console, announcer->Lookup());
    static announce::watch::WatchSource *const source =
        new announce::watch::WatchSource(settings, announcer->Lines());
    const int status = announcer->Run(callbacks, &OnLog, {source}, &host::StopRequested);
    host::StopFinished();

    std::lock_guard<std::mutex> hold(g_lock);
    std::vector<double> latencies = g_latencies;
    if (latencies.empty()) {
        return status != 0 ? status : 1;
    }
    std::sort(latencies.begin(), latencies.end());
    const std::size_t n = latencies.size();
    const double median =
        n % 2 == 1 ? latencies[n / 2] : (latencies[n / 2 - 1] + latencies[n / 2]) / 2;
    std::printf(
        "NOTIFY received -> first utterance started, %zu calls through %s:\n"
        "  median %.3f ms, worst %.3f ms\n",
        n, module.c_str(), median, latencies.back());
    std::fflush(stdout);
    return status;
}
