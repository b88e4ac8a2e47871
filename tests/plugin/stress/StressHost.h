// A softphone host for the stress, fault and leak suites, over the recording
// host (RecordingHost.h), which here counts lines rather than keeping them:
// its two log sinks, each paired with its own cookie, with every line checked
// as it arrives against the plug-in's own texts; number-description lookups with scripted faults;
// and a seeded run description that can be replayed from the environment.
//
// The checks are counted rather than asserted inside the callbacks, which run
// on the plug-in's worker thread; the tests read the tallies afterwards.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tolvane/LogTexts.h"
#include "tolvane/PhonePlugin.h"

namespace tolvane::stress {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The plug-in's fixed log texts, under the names these tests use.
constexpr const char *kLoaded = log_text::kLoaded;
constexpr const char *kVoiceCreated = log_text::kVoiceCreated;
constexpr const char *kCouldNotCreateVoice = log_text::kVoiceNotCreated;
constexpr const char *kVoiceReleased = log_text::kVoiceReleased;
constexpr const char *kRingThreadCreated = log_text::kRingThreadCreated;
constexpr const char *kRingThreadFailed = log_text::kRingThreadNotCreated;
constexpr const char *kCouldNotJoin = log_text::kComNotInitialized;
constexpr const char *kSpeaking = log_text::kSpeaking;
constexpr const char *kUninitialized = log_text::kComUninitialized;

constexpr uint32_t kCookieA = 0xA11CE5u;
constexpr uint32_t kCookieB = 0xB0B0B0B0u;

// The speak-failure line for `rc`, as the worker formats it.
std::string SpeakFailureLine(int32_t rc);
// True when `text` is one of the fixed texts or a well-formed speak-failure
// line (the same code in decimal and in hex, both line feeds).
bool IsOwnText(const std::string &text);

struct Tally {
    std::map<std::string, int> byText;  // every accepted line, counted by text
    std::vector<std::string> foreign;   // lines that are none of the plug-in's texts
    std::vector<std::string> order;     // every line in arrival order (when recording)
    int wrongCookie = 0;                // a sink called with the other sink's cookie
    int lookupCalls = 0;
    int lookupOnHostThread = 0;  // the lookup called from a thread that calls the exports
    int lookupWrongCookie = 0;
    int Count(const std::string &text) const;
    int SpeakFailures() const;  // formatted speak-failure lines
};

// Forgets the tally and puts the sinks' behaviour back to immediate.
void ResetHost();
Tally Snapshot();

// Sink A (paired with cookie A) or sink B (with cookie B), and a connect/key
// callback that does nothing.
TolvaneLogCallback Sink(bool a);
inline uint32_t CookieOf(bool a)
{
    return a ? kCookieA : kCookieB;
}
TolvaneConnectCallback Unused();

// Every later line takes `delay` inside the log callback.
void SetLogDelay(milliseconds delay);
// The next line equal to `text` is held inside the log callback until
// `hold` has passed.
void BlockNextLine(const std::string &text, milliseconds hold);
// Whether the text of every line is kept in arrival order.
void RecordOrder(bool on);

// Marks the calling thread as a host thread: the lookup must never run there.
void MarkHostThread();

// Called inside every log sink after its line has been counted, and inside
// every lookup before it answers, on the plug-in's calling thread: a host
// that calls back in from its callbacks.  `lookup` tells which.  Null: none.
using CallBackIn = void (*)(bool lookup);
void SetCallBackIn(CallBackIn callBackIn);

// --- Lookups ------------------------------------------------------------------------
enum class LookupFault {
    Answer,          // result 0, "Alice" and its terminator
    FillWithoutNul,  // result 0, all `size` bytes 'x', no terminator
    FailWithText,    // result 1, "Mallory" and its terminator written anyway
    WriteNothing,    // result 0, nothing written
};
constexpr int kLookupFaults = 4;
// A lookup that always answers with `fault`.
TolvaneGetNumberDescriptionCallback LookupWith(LookupFault fault);
// A lookup whose n-th call (from 0) answers with fault n % kLookupFaults.
TolvaneGetNumberDescriptionCallback CyclingLookup();
// The announcement that `fault` leads to for `number`.
std::u16string ExpectedText(LookupFault fault, const std::string &number);

// --- Seeds and bounds ------------------------------------------------------------------
// An unsigned value from the environment, or `fallback` when unset.
uint64_t EnvNumber(const char *name, uint64_t fallback);
// The run's seed: TOLVANE_STRESS_SEED when set, otherwise one from the clock.
uint64_t ChooseSeed();
// "replay with TOLVANE_STRESS_SEED=<seed>" for failure messages.
std::string ReplayHint(uint64_t seed);

// Threads of this process, from /proc/self/task.
int ProcessThreadCount();

}  // namespace tolvane::stress
