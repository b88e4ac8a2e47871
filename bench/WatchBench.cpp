// tolvane-watch-bench: how long the watch source takes from a NOTIFY that
// makes a call ring arriving to the first utterance started (the plug-in's
// "TTS SAPI Speaking..." line).  Run by bench/office_bench.py, which starts a
// Kamailio and two baresip phones, makes the calls and prints the figure:
//
//     tolvane-watch-bench --watch URI [--module PATH] [--wav FILE]
//
// One line per call announced ("call N: T ms"), one per call ended
// ("ended N"); on SIGTERM the median and the worst.  The plug-in is called on
// the main thread, never on the source's.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Console.h"
#include "ModuleLoader.h"
#include "PluginLog.h"
#include "PluginMonitor.h"
#include "SpeechFile.h"
#include "WatchSource.h"

using namespace tolvane;
using Clock = std::chrono::steady_clock;

namespace {

std::atomic<int64_t> g_notifyAt{0};  // ns since the clock's epoch; 0: none pending
std::atomic<int64_t> g_spokeAt{0};   // the first utterance after g_notifyAt

int64_t Nanoseconds(Clock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

int32_t TOLVANE_CALL OnLog(uint32_t cookie, const char *text)
{
    if (text != nullptr && std::strcmp(text, host::log_text::kSpeaking) == 0 && g_notifyAt != 0) {
        int64_t none = 0;
        g_spokeAt.compare_exchange_strong(none, Nanoseconds(Clock::now()));
    }
    return host::PluginMonitor::LogCallback()(cookie, text);
}

// What the source reported, for the main thread to act on.
struct Report {
    enum class Kind { kRings, kEnded, kStop } kind;
    std::string number;
};

class Queue final : public announce::CallSink {
public:
    void Incoming(const std::string &, const announce::IncomingCall &call) override
    {
        Push({Report::Kind::kRings, call.number});
    }
    void Ended(const std::string &, const std::string &) override
    {
        Push({Report::Kind::kEnded, std::string()});
    }
    void Lost(const std::string &) override { Push({Report::Kind::kEnded, std::string()}); }

    void Push(Report report)
    {
        std::lock_guard<std::mutex> hold(lock_);
        reports_.push_back(std::move(report));
        ready_.notify_one();
    }
    Report Pop()
    {
        std::unique_lock<std::mutex> hold(lock_);
        ready_.wait(hold, [this] { return !reports_.empty(); });
        Report report = reports_.front();
        reports_.pop_front();
        return report;
    }

private:
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<Report> reports_;
};

}  // namespace

int main(int argc, char **argv)
{
    // Blocked in every thread, the ones the plug-in starts included: they
    // are taken by sigwait below.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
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
    // The source's lines are shown, the plug-in's are not.
    static host::Console *const console = new host::Console("tolvane-watch-bench", false);
    static host::Console *const quiet = new host::Console(*console, true);
    host::PluginMonitor &callbacks = host::PluginMonitor::Install(*quiet, host::Lookup(), quiet);
    callbacks.Register(plugin, &OnLog);
    if (plugin.Connect() != 0) {
        std::fprintf(stderr, "tolvane-watch-bench: the plug-in has no voice\n");
        return 1;
    }

    settings.ringingNotify = [](Clock::time_point at) {
        g_spokeAt = 0;
        g_notifyAt = Nanoseconds(at);
    };
    announce::watch::WatchSource source(*console, settings);
    Queue queue;
    std::thread runner([&] { source.Run(queue); });
    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stops, &signal);
        queue.Push({Report::Kind::kStop, std::string()});
    });
    std::printf("ready\n");
    std::fflush(stdout);

    std::vector<double> latencies;
    bool ringing = false;
    for (;;) {
        const Report report = queue.Pop();
        if (report.kind == Report::Kind::kStop) {
            break;
        }
        if (report.kind == Report::Kind::kRings && !ringing) {
            callbacks.NewCall();
            plugin.SetCallState(1, report.number.c_str());
            plugin.Ring(1);
            ringing = true;
            const auto until = Clock::now() + std::chrono::seconds(10);
            while (g_spokeAt == 0 && Clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            if (g_spokeAt != 0) {
                latencies.push_back(static_cast<double>(g_spokeAt - g_notifyAt) / 1e6);
                std::printf("call %zu: %.3f ms\n", latencies.size(), latencies.back());
            } else {
                std::printf("call not announced\n");
            }
            g_notifyAt = 0;
        } else if (report.kind == Report::Kind::kEnded && ringing) {
            plugin.Ring(0);
            ringing = false;
            std::printf("ended %zu\n", latencies.size());
        }
        std::fflush(stdout);
    }
    source.Stop();
    runner.join();
    if (ringing) {
        plugin.Ring(0);
    }
    plugin.Disconnect();
    stopper.detach();
    if (latencies.empty()) {
        return 1;
    }
    std::sort(latencies.begin(), latencies.end());
    const std::size_t n = latencies.size();
    const double median =
        n % 2 == 1 ? latencies[n / 2] : (latencies[n / 2 - 1] + latencies[n / 2]) / 2;
    std::printf(
        "NOTIFY received -> first utterance started, %zu calls through %s:\n"
        "  median %.3f ms, worst %.3f ms\n",
        n, module.c_str(), median, latencies.back());
    return 0;
}
