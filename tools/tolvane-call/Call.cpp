#include "Call.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace tolvane::call {

// ---------------------------------------------------------------------------
// Entry points

bool ResolvePlugin(Module *module, Plugin &plugin, std::string &missing)
{
    missing = plugin.Resolve([module](const char *name) { return FindEntryPoint(module, name); });
    return missing.empty();
}

// ---------------------------------------------------------------------------
// Console

struct Console::Impl {
    std::mutex lock;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    uint64_t hostThread = CurrentThreadId();
    std::map<uint64_t, int> workers;
    bool terminal = IsTerminal(stdout);
    std::size_t progressWidth = 0;  // characters of the progress line on screen
};

Console::Console(bool quiet) : impl_(new Impl), quiet_(quiet) {}

std::string Console::ThreadLabelLocked()
{
    const uint64_t self = CurrentThreadId();
    if (self == impl_->hostThread) {
        return "host";
    }
    auto found = impl_->workers.find(self);
    if (found == impl_->workers.end()) {
        const int next = static_cast<int>(impl_->workers.size()) + 1;
        found = impl_->workers.emplace(self, next).first;
    }
    return "worker " + std::to_string(found->second);
}

void Console::ClearProgressLocked()
{
    if (impl_->progressWidth > 0) {
        std::fprintf(stdout, "\r%*s\r", static_cast<int>(impl_->progressWidth), "");
        impl_->progressWidth = 0;
    }
}

void Console::Event(const std::string &text)
{
    if (quiet_) {
        return;
    }
    std::lock_guard<std::mutex> hold(impl_->lock);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - impl_->start).count();
    const std::string label = ThreadLabelLocked();
    ClearProgressLocked();
    // The plug-in's lines end in line feeds (some in two, some in none); show
    // the text and start every further line under the first.
    std::string body = text;
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) {
        body.pop_back();
    }
    std::size_t start = 0;
    bool first = true;
    do {
        const std::size_t end = body.find('\n', start);
        const std::string line =
            body.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (first) {
            std::fprintf(stdout, "%7.3fs  %-8s  %s\n", seconds, label.c_str(), line.c_str());
        } else {
            std::fprintf(stdout, "%7s   %-8s  %s\n", "", "", line.c_str());
        }
        first = false;
        start = end == std::string::npos ? std::string::npos : end + 1;
    } while (start != std::string::npos);
    std::fflush(stdout);
}

void Console::Note(const std::string &text)
{
    if (quiet_) {
        return;
    }
    std::lock_guard<std::mutex> hold(impl_->lock);
    ClearProgressLocked();
    std::fprintf(stdout, "%s\n", text.c_str());
    std::fflush(stdout);
}

void Console::Error(const std::string &text)
{
    std::lock_guard<std::mutex> hold(impl_->lock);
    ClearProgressLocked();
    std::fflush(stdout);
    std::fprintf(stderr, "tolvane-call: %s\n", text.c_str());
    std::fflush(stderr);
}

void Console::Progress(double secondsLeft, int utterances)
{
    if (quiet_ || !impl_->terminal) {
        return;
    }
    std::lock_guard<std::mutex> hold(impl_->lock);
    char line[96];
    const int length =
        std::snprintf(line, sizeof line, "  ringing: %.1f s left, %d utterance%s so far",
                      secondsLeft < 0 ? 0.0 : secondsLeft, utterances, utterances == 1 ? "" : "s");
    const std::size_t width = length > 0 ? static_cast<std::size_t>(length) : 0;
    std::fprintf(stdout, "\r%s", line);
    if (impl_->progressWidth > width) {
        std::fprintf(stdout, "%*s", static_cast<int>(impl_->progressWidth - width), "");
    }
    impl_->progressWidth = width > impl_->progressWidth ? width : impl_->progressWidth;
    std::fflush(stdout);
}

void Console::EndProgress()
{
    std::lock_guard<std::mutex> hold(impl_->lock);
    ClearProgressLocked();
    std::fflush(stdout);
}

// ---------------------------------------------------------------------------
// Host callbacks

namespace {

// What the callbacks learn during the call.  Allocated once and never freed,
// since a plug-in thread may be finishing its last call into us at exit.
struct CallRecord {
    Console *console = nullptr;
    const Options *options = nullptr;
    const Directory *directory = nullptr;
    std::atomic<int> utterances{0};
    std::atomic<bool> workerStarted{false};
    std::atomic<bool> workerEnded{false};
    std::atomic<bool> failed{false};
    std::mutex lock;
    std::string failure;  // the first failure, guarded by lock
};

CallRecord *g_call = nullptr;

void Fail(const std::string &why)
{
    std::lock_guard<std::mutex> hold(g_call->lock);
    if (!g_call->failed.exchange(true)) {
        g_call->failure = why;
    }
}

bool StartsWith(const std::string &text, const char *prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

void CheckCookie(uint32_t cookie, const char *callback)
{
    if (cookie != kCookie) {
        const std::string why = std::string("the plug-in called ") + callback + " with cookie " +
                                Hex(cookie) + " instead of " + Hex(kCookie);
        g_call->console->Event("! " + why);
        Fail(why);
    }
}

// What the plug-in's log lines tell the host about the call.
void Classify(const std::string &line)
{
    if (StartsWith(line, "TTS SAPI Speaking...")) {
        ++g_call->utterances;
    } else if (StartsWith(line, "Ring thread created.")) {
        g_call->workerStarted = true;
    } else if (StartsWith(line, "Tolvane: COM uninitialized.")) {
        g_call->workerEnded = true;
    } else if (StartsWith(line, "Couldn't speak with voice") ||
               StartsWith(line, "Tolvane: Couldn't create voice.")) {
        Fail(Trimmed(line));
    } else if (StartsWith(line, "Failed to create ring thread.") ||
               StartsWith(line, "Tolvane: Couldn't initialize COM.")) {
        Fail(Trimmed(line));
        g_call->workerEnded = true;
    }
}

int32_t TOLVANE_CALL OnLog(uint32_t cookie, const char *text)
{
    CheckCookie(cookie, "lpLog");
    if (text == nullptr) {
        g_call->console->Event("! the plug-in logged a null text");
        Fail("the plug-in logged a null text");
        return 0;
    }
    const std::string line = text;
    g_call->console->Event(line.empty() ? "(empty log line)" : line);
    Classify(line);
    return 0;
}

int32_t TOLVANE_CALL OnConnect(uint32_t cookie, uint32_t a, uint32_t b)
{
    CheckCookie(cookie, "lpConnect");
    g_call->console->Event("? the plug-in called lpConnect(" + std::to_string(a) + ", " +
                           std::to_string(b) + ")");
    return 0;
}

int32_t TOLVANE_CALL OnKey(uint32_t cookie, uint32_t a, uint32_t b)
{
    CheckCookie(cookie, "lpKey");
    g_call->console->Event("? the plug-in called lpKey(" + std::to_string(a) + ", " +
                           std::to_string(b) + ")");
    return 0;
}

int32_t TOLVANE_CALL OnLookup(uint32_t cookie, const char *number, char *description, int32_t size)
{
    CheckCookie(cookie, "the number-description lookup");
    const std::string asked = number != nullptr ? number : "";
    std::string answer;
    bool found = false;
    const auto entry = g_call->directory->find(asked);
    if (number != nullptr && entry != g_call->directory->end()) {
        answer = ToHostText(entry->second);
        found = true;
    } else if (g_call->options->haveName) {
        answer = g_call->options->name;
        found = true;
    }
    if (!found || description == nullptr || size <= 0) {
        g_call->console->Event("? lookup \"" + asked + "\": no description");
        return 1;
    }
    const std::size_t length = FitHostText(answer, static_cast<std::size_t>(size) - 1);
    std::memcpy(description, answer.data(), length);
    description[length] = '\0';
    std::string shown = "? lookup \"" + asked + "\" -> \"" + answer.substr(0, length) + "\"";
    if (length < answer.size()) {
        shown += " (cut to " + std::to_string(length) + " bytes)";
    }
    g_call->console->Event(shown);
    return 0;
}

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

}  // namespace

// ---------------------------------------------------------------------------
// The call

int RunCall(const Plugin &plugin, const Options &options, const Directory &directory,
            const std::string &modulePath, Console &console)
{
    using Clock = std::chrono::steady_clock;
    g_call = new CallRecord;
    g_call->console = &console;
    g_call->options = &options;
    g_call->directory = &directory;

    std::string error;
    if (!PrepareHostThread(error)) {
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

    console.Event("> SetCallbacks(" + Hex(kCookie) + ", log, connect, key)");
    plugin.SetCallbacks(kCookie, &OnLog, &OnConnect, &OnKey);

    const bool describe = options.haveName || !directory.empty();
    console.Event(std::string("> SetGetNumberDescriptionCallback(") +
                  (describe ? "lookup" : "none") + ")");
    plugin.SetGetNumberDescriptionCallback(describe ? &OnLookup : nullptr);

    console.Event("> Connect()");
    const int32_t connected = plugin.Connect();
    console.Event("< Connect() = " + std::to_string(connected));
    if (connected != 0) {
        Fail("Connect returned " + std::to_string(connected) + ": no voice, so nothing is rung");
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
            if (g_call->workerEnded) {
                console.Event("! the ring worker has ended by itself; stopping the ring early");
                break;
            }
            if (g_interrupted != 0) {
                console.Event("! interrupted; stopping the ring");
                break;
            }
            console.Progress(std::chrono::duration<double>(ringTime - elapsed).count(),
                             g_call->utterances);
            Pause(std::chrono::milliseconds(50));
        }
        console.EndProgress();

        console.Event("> Ring(0)");
        plugin.Ring(0);
        console.Event("< Ring(0) returned");
        // Ring 0 returns when the worker has set its done flag; on some paths
        // the worker still sends its last line after that.
        const auto stopped = Clock::now();
        while (g_call->workerStarted && !g_call->workerEnded &&
               Clock::now() - stopped < std::chrono::seconds(5)) {
            Pause(std::chrono::milliseconds(10));
        }
    }

    console.Event("> Disconnect()");
    plugin.Disconnect();
    FinishHostThread();

    const int utterances = g_call->utterances;
    console.Note("tolvane-call: call over, " + std::to_string(utterances) + " utterance" +
                 (utterances == 1 ? "" : "s") + " started");
    if (g_call->failed) {
        std::lock_guard<std::mutex> hold(g_call->lock);
        console.Error("call failed: " + g_call->failure);
        return 1;
    }
    return 0;
}

}  // namespace tolvane::call
