#include "StressHost.h"

#include <dirent.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "RecordingHost.h"

namespace tolvane::stress {

namespace {

const char *const kFixedTexts[] = {kLoaded,        kVoiceCreated,      kCouldNotCreateVoice,
                                   kVoiceReleased, kRingThreadCreated, kRingThreadFailed,
                                   kCouldNotJoin,  kSpeaking,          kUninitialized};

struct HostState {
    std::mutex lock;
    Tally tally;
    bool recordOrder = false;
    milliseconds delay{0};
    std::string blockText;
    milliseconds blockFor{0};
    std::atomic<unsigned> cyclingCalls{0};
};

HostState &H()
{
    static HostState *state = new HostState;  // outlives workers still finishing at exit
    return *state;
}

thread_local bool t_hostThread = false;
std::atomic<CallBackIn> g_callBackIn{nullptr};

void MaybeCallBackIn(bool lookup)
{
    if (const CallBackIn callBackIn = g_callBackIn.load()) {
        callBackIn(lookup);
    }
}

// Counts a line as it arrives (sink 0 is paired with cookie A, sink 1 with
// cookie B), then holds it as told, then calls back in.
void Receive(const testing::recording::LogLine &arrived)
{
    const std::string &line = arrived.text;
    milliseconds wait{0};
    {
        std::lock_guard<std::mutex> hold(H().lock);
        Tally &tally = H().tally;
        if (arrived.cookie != CookieOf(arrived.sink == 0)) {
            ++tally.wrongCookie;
        }
        if (IsOwnText(line)) {
            ++tally.byText[line];
        } else {
            tally.foreign.push_back(line);
        }
        if (H().recordOrder) {
            tally.order.push_back(line);
        }
        wait = H().delay;
        if (!H().blockText.empty() && line == H().blockText) {
            wait = H().blockFor;
            H().blockText.clear();
        }
    }
    if (wait.count() > 0) {
        std::this_thread::sleep_for(wait);
    }
    MaybeCallBackIn(false);
}

// Counts a lookup as it arrives, then calls back in.
void CountLookup(const testing::recording::LookupCall &call)
{
    {
        std::lock_guard<std::mutex> hold(H().lock);
        ++H().tally.lookupCalls;
        if (t_hostThread) {
            ++H().tally.lookupOnHostThread;
        }
        if (call.cookie != kCookieA && call.cookie != kCookieB) {
            ++H().tally.lookupWrongCookie;
        }
    }
    MaybeCallBackIn(true);
}

testing::recording::LookupScript ScriptOf(LookupFault fault)
{
    using testing::recording::LookupMode;
    switch (fault) {
        case LookupFault::Answer:
            return {LookupMode::Answer, 0, "Alice"};
        case LookupFault::FillWithoutNul:
            return {LookupMode::FillWithoutNul, 0, "x"};
        case LookupFault::FailWithText:
            return {LookupMode::Answer, 1, "Mallory"};
        case LookupFault::WriteNothing:
            return {LookupMode::WriteNothing, 0, ""};
    }
    return {LookupMode::WriteNothing, 1, ""};
}

int32_t AnswerWith(LookupFault fault, uint32_t cookie, const char *number, char *buffer,
                   int32_t size)
{
    testing::recording::RecordLookup(cookie, number, size);
    return testing::recording::Answer(ScriptOf(fault), buffer, size);
}

template <LookupFault fault>
int32_t TOLVANE_CALL FixedLookup(uint32_t cookie, const char *number, char *buffer, int32_t size)
{
    return AnswerWith(fault, cookie, number, buffer, size);
}

int32_t TOLVANE_CALL Cycling(uint32_t cookie, const char *number, char *buffer, int32_t size)
{
    const unsigned call = H().cyclingCalls.fetch_add(1);
    return AnswerWith(static_cast<LookupFault>(call % kLookupFaults), cookie, number, buffer, size);
}

}  // namespace

std::string SpeakFailureLine(int32_t rc)
{
    char line[128];
    std::snprintf(line, sizeof line, "Couldn't speak with voice, rc = %d = 0x%08X.\n\n", rc,
                  static_cast<unsigned>(rc));
    return line;
}

bool IsOwnText(const std::string &text)
{
    for (const char *fixed : kFixedTexts) {
        if (text == fixed) {
            return true;
        }
    }
    int rc = 0;
    unsigned hex = 0;
    int used = 0;
    if (std::sscanf(text.c_str(), "Couldn't speak with voice, rc = %d = 0x%8X.%n", &rc, &hex,
                    &used) == 2 &&
        used > 0) {
        return text == SpeakFailureLine(rc) && hex == static_cast<unsigned>(rc);
    }
    return false;
}

int Tally::Count(const std::string &text) const
{
    const auto found = byText.find(text);
    return found == byText.end() ? 0 : found->second;
}

int Tally::SpeakFailures() const
{
    int count = 0;
    for (const auto &[text, times] : byText) {
        if (text.rfind("Couldn't speak", 0) == 0) {
            count += times;
        }
    }
    return count;
}

void ResetHost()
{
    {
        std::lock_guard<std::mutex> hold(H().lock);
        H().tally = Tally{};
        H().recordOrder = false;
        H().delay = milliseconds(0);
        H().blockText.clear();
        H().cyclingCalls = 0;
    }
    // Runs long enough that every line is counted, never kept.
    testing::recording::Reset();
    testing::recording::KeepCalls(false);
    testing::recording::OnLine(&Receive);
    testing::recording::OnLookup(&CountLookup);
}

Tally Snapshot()
{
    std::lock_guard<std::mutex> hold(H().lock);
    return H().tally;
}

TolvaneLogCallback Sink(bool a)
{
    return a ? testing::recording::LogSink() : testing::recording::OtherLogSink();
}

TolvaneConnectCallback Unused()
{
    return testing::recording::ConnectCallback();
}

void SetLogDelay(milliseconds delay)
{
    std::lock_guard<std::mutex> hold(H().lock);
    H().delay = delay;
}

void BlockNextLine(const std::string &text, milliseconds hold)
{
    std::lock_guard<std::mutex> guard(H().lock);
    H().blockText = text;
    H().blockFor = hold;
}

void RecordOrder(bool on)
{
    std::lock_guard<std::mutex> hold(H().lock);
    H().recordOrder = on;
}

void MarkHostThread()
{
    t_hostThread = true;
}

void SetCallBackIn(CallBackIn callBackIn)
{
    g_callBackIn.store(callBackIn);
}

TolvaneGetNumberDescriptionCallback LookupWith(LookupFault fault)
{
    switch (fault) {
        case LookupFault::Answer:
            return &FixedLookup<LookupFault::Answer>;
        case LookupFault::FillWithoutNul:
            return &FixedLookup<LookupFault::FillWithoutNul>;
        case LookupFault::FailWithText:
            return &FixedLookup<LookupFault::FailWithText>;
        case LookupFault::WriteNothing:
            return &FixedLookup<LookupFault::WriteNothing>;
    }
    return nullptr;
}

TolvaneGetNumberDescriptionCallback CyclingLookup()
{
    return &Cycling;
}

std::u16string ExpectedText(LookupFault fault, const std::string &number)
{
    std::u16string description;
    if (fault == LookupFault::Answer) {
        description = u"Alice";
    } else if (fault == LookupFault::FillWithoutNul) {
        description.assign(128, u'x');
    }
    if (description.empty() && !number.empty() && number.size() <= 4) {
        description.assign(number.begin(), number.end());  // ASCII numbers only
    }
    if (number.empty() || description.empty()) {
        return u"Incoming call,   ";
    }
    return u"Incoming call from " + description + u",   ";
}

uint64_t EnvNumber(const char *name, uint64_t fallback)
{
    const char *value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return fallback;
    }
    return std::strtoull(value, nullptr, 0);
}

uint64_t ChooseSeed()
{
    const uint64_t clock = static_cast<uint64_t>(Clock::now().time_since_epoch().count());
    return EnvNumber("TOLVANE_STRESS_SEED", clock ^ (clock >> 29));
}

std::string ReplayHint(uint64_t seed)
{
    char hint[96];
    std::snprintf(hint, sizeof hint, "replay with TOLVANE_STRESS_SEED=%" PRIu64, seed);
    return hint;
}

int ProcessThreadCount()
{
    int count = 0;
    if (DIR *tasks = opendir("/proc/self/task")) {
        while (const dirent *entry = readdir(tasks)) {
            if (entry->d_name[0] != '.') {
                ++count;
            }
        }
        closedir(tasks);
    }
    return count;
}

}  // namespace tolvane::stress
