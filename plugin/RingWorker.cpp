#include "RingWorker.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "Announcement.h"
#include "HostCallbacks.h"
#include "Voice.h"
#include "common/CLog.h"
#include "platform/Edge.h"

namespace tolvane {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kCallStateWait{1000};
constexpr milliseconds kPause{100};

// Announcing is wanted; set by the starter, cleared by the stop (or by a
// failed thread creation).  The worker never changes it.
std::atomic<bool> g_ringActive{false};
// No worker is running; cleared by the starter, set by the worker as it ends.
std::atomic<bool> g_ringDone{true};

// Guards the call record and carries the wake-ups: a call state arriving
// during the worker's wait, and the worker's end for a waiting stop.
std::mutex g_callLock;
std::condition_variable g_callChanged;
std::atomic<int32_t> g_callState{0};
std::string g_callerNumber;  // guarded by g_callLock

// Serialises starting and stopping, so concurrent Ring calls from several
// host threads never start two workers.
std::mutex g_ringControl;
// Held by the starter until it has logged the thread's creation, so that line
// always comes before the worker's own.
std::mutex g_startGate;

void SetRingDone()
{
    // Notified under the lock: a waiting stop cannot return, and the host
    // cannot go on to exit and destroy the condition variable, before the
    // worker is done with it.
    std::lock_guard<std::mutex> hold(g_callLock);
    g_ringDone.store(true);
    g_callChanged.notify_all();
}

std::string CallerNumber()
{
    std::lock_guard<std::mutex> hold(g_callLock);
    return g_callerNumber;
}

// Waits at most one second for a non-zero call state.
void WaitForCallState()
{
    std::unique_lock<std::mutex> hold(g_callLock);
    g_callChanged.wait_for(hold, kCallStateWait, [] { return g_callState.load() != 0; });
}

uint32_t RunPasses()
{
    while (g_ringActive.load() && VoiceHeld()) {
        LogToHost("TTS SAPI Speaking...\n");
        const std::u16string text = ComposeAnnouncement(CallerNumber());
        const SpeakOutcome spoken = SpeakWithHeldVoice(text.c_str());
        if (!spoken.hadVoice) {
            break;  // released between the check and the utterance
        }
        if (spoken.result != 0) {
            CLog::Instance()->Printf("Couldn't speak with voice, rc = %d = 0x%08X.\n",
                                     spoken.result, static_cast<unsigned>(spoken.result));
            edge::ReleaseVoice(spoken.givenUp);
            SetRingDone();
            edge::LeaveApartment();
            LogToHost("Tolvane: COM uninitialized.");
            return 1;
        }
        std::this_thread::sleep_for(kPause);
    }
    edge::LeaveApartment();
    LogToHost("Tolvane: COM uninitialized.");
    SetRingDone();
    return 0;
}

uint32_t RingThreadProc()
{
    {
        std::lock_guard<std::mutex> started(g_startGate);
    }
    try {
        if (edge::JoinApartment() != 0) {
            LogToHost("Tolvane: Couldn't initialize COM.\n");
            SetRingDone();
            return 1;
        }
        WaitForCallState();
        return RunPasses();
    } catch (...) {
        // Out of memory while composing: end the ring rather than the host.
        if (!g_ringDone.load()) {
            edge::LeaveApartment();
            SetRingDone();
        }
        return 1;
    }
}

void StopRingThreadLocked()
{
    g_ringActive.store(false);
    std::unique_lock<std::mutex> hold(g_callLock);
    g_callChanged.wait(hold, [] { return g_ringDone.load(); });
}

}  // namespace

void RecordCallState(int32_t state, const char *number)
{
    std::string copy = number != nullptr ? number : "";
    {
        std::lock_guard<std::mutex> hold(g_callLock);
        g_callState.store(state);
        g_callerNumber.swap(copy);
    }
    g_callChanged.notify_all();
}

void StartRingThread()
{
    std::lock_guard<std::mutex> control(g_ringControl);
    if (g_ringActive.load()) {
        return;
    }
    g_ringDone.store(false);
    g_ringActive.store(true);
    std::unique_lock<std::mutex> gate(g_startGate);
    if (edge::StartWorkerThread(&RingThreadProc)) {
        LogToHost("Ring thread created.\n");
    } else {
        LogToHost("Failed to create ring thread.");
        g_ringActive.store(false);
        SetRingDone();
    }
}

void StopRingThread()
{
    std::lock_guard<std::mutex> control(g_ringControl);
    StopRingThreadLocked();
}

void StopRingThreadIfRunning()
{
    std::lock_guard<std::mutex> control(g_ringControl);
    if (!g_ringDone.load()) {
        StopRingThreadLocked();
    }
}

}  // namespace tolvane
