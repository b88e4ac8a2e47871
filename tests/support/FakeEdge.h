// A scriptable stand-in for the operating system's speech voice, worker
// threads and apartment, linked in place of the real platform services so the
// plug-in core can be driven without a sound device and with faults injected.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::fake {

using Clock = std::chrono::steady_clock;

struct Utterance {
    std::u16string text;
    std::thread::id thread;
    Clock::time_point begun;
    Clock::time_point ended;
};

// Puts every knob back to its default and forgets what was recorded.  Call it
// only while no worker runs.
void Reset();

// --- Voice ---------------------------------------------------------------------
// Result of the next CreateVoice calls (0: a voice is created).
void SetCreateResult(int32_t result);
// How long each utterance takes.
void SetSpeakDuration(std::chrono::milliseconds duration);
// Results of the coming utterances, in order; once used up, utterances succeed.
void ScriptSpeakResults(std::vector<int32_t> results);
// Every utterance so far, in the order they began.
std::vector<Utterance> Utterances();
// Waits until at least `count` utterances have ended; false on timeout.
bool WaitForUtterances(std::size_t count, std::chrono::milliseconds timeout);

struct VoiceCounts {
    int created = 0;        // voices handed out
    int released = 0;       // voices given back
    int live = 0;           // created minus released
    int misuses = 0;        // Speak or Release on a voice not live (released or unknown)
    int concurrentMax = 0;  // most utterances running at one time
};
VoiceCounts Counts();

// --- Threads and apartment -------------------------------------------------------
// The next `count` StartWorkerThread calls fail.
void FailThreadStarts(int count);
// Result of JoinApartment for the coming workers (0: joined).
void SetJoinResult(int32_t result);

struct ThreadCounts {
    int started = 0;  // workers started
    int running = 0;  // workers whose procedure has not returned yet
    int joined = 0;   // successful JoinApartment calls
    int left = 0;     // LeaveApartment calls
};
ThreadCounts Threads();
// Waits until no worker procedure is running any more; false on timeout.
bool WaitForWorkersToEnd(std::chrono::milliseconds timeout);

}  // namespace tolvane::fake
