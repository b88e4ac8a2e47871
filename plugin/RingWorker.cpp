// The ring's life is one state, kept in RingControl and changed only under
// its lock:
//
//   Idle      no ring.  Ring(non-zero) -> Starting.
//   Starting  the starting host thread creates the worker and logs the
//             outcome.  Created -> Running; not created -> Idle.
//   Running   the worker speaks pass after pass.  Ring(0) or Disconnect ->
//             Stopping; the worker ends by itself (COM not joined, no voice
//             at a pass, speak failure) -> Spent.
//   Stopping  the ring is asked to end; the worker finishes its pass and its
//             last steps -> Idle.
//   Spent     the worker ended by itself.  Ring(0) -> Idle at once;
//             Ring(non-zero) does nothing.
//
// Host callbacks run on the worker's thread (log lines, number-description
// lookup) and on the starting host thread ("Ring thread created.\n", inside
// Ring), and a host may call any entry point from inside them.  The rules
// that keep such re-entry from ever hanging:
//   - no host callback is called while the plug-in holds a lock of its own;
//   - Ring(0) or Disconnect called on the ring's own thread (the worker, or
//     the starter inside Ring) asks the ring to end and returns without
//     waiting for itself; the worker ends after its current step with its
//     usual last lines.  Disconnect from there then releases the voice: no
//     utterance runs while a callback runs on the worker, so none is released
//     under one;
//   - a host thread waiting in Ring(0) waits on the condition variable, which
//     frees the lock, so the worker's callbacks can still enter the plug-in;
//   - Ring(non-zero) while a ring is active does nothing, from any thread.
//     The one wait: a host thread other than the ring's own that rings while
//     the ring is Stopping waits for the old worker to end, then starts.
//
// Everything here that a thread may still touch is never destroyed at process
// exit (see Lasting.h), so a host that calls exit from any thread at any
// moment ends at once.
#include "RingWorker.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "Announcement.h"
#include "HostCallbacks.h"
#include "Lasting.h"
#include "Voice.h"
#include "common/CLog.h"
#include "platform/Edge.h"
#include "tolvane/LogTexts.h"

namespace tolvane {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kCallStateWait{1000};
constexpr milliseconds kPause{100};

enum class RingState { Idle, Starting, Running, Stopping, Spent };

struct RingControl {
    std::mutex lock;
    // Woken on every change below: the state, the starter's last line, a
    // call state arriving during the worker's wait.
    std::condition_variable changed;

    RingState state = RingState::Idle;
    uint64_t ring = 0;     // counts the rings started, so a waiter knows its own
    uint64_t starter = 0;  // the host thread inside StartRingThread, until it has logged
    uint64_t worker = 0;   // the current ring's worker thread, until it has ended

    int32_t callState = 0;
    std::string callerNumber;
};

Lasting<RingControl> g_control;

RingControl &Control()
{
    return *g_control;
}

// Whether the calling thread is the ring's own (its worker, or its starter
// while that logs): such a caller must never wait for the ring.
bool OnOwnThread(const RingControl &c)
{
    const uint64_t self = edge::CurrentThreadId();
    return self == c.starter || self == c.worker;
}

// Waits, with the lock given up, until the ring that is Stopping now has
// ended (or a later ring has begun).
void WaitWhileStopping(RingControl &c, std::unique_lock<std::mutex> &hold)
{
    const uint64_t ring = c.ring;
    c.changed.wait(hold, [&] { return c.state != RingState::Stopping || c.ring != ring; });
}

// Ring(0) and Disconnect: a Starting or Running ring is asked to end; a
// Spent one becomes Idle unless `leaveSpent`.  On a host thread, returns once
// the worker has ended.
void EndRinging(bool leaveSpent)
{
    RingControl &c = Control();
    std::unique_lock<std::mutex> hold(c.lock);
    switch (c.state) {
        case RingState::Idle:
            return;
        case RingState::Spent:
            if (!leaveSpent) {
                c.state = RingState::Idle;
                c.changed.notify_all();
            }
            return;
        case RingState::Starting:
        case RingState::Running:
            c.state = RingState::Stopping;
            c.changed.notify_all();
            break;
        case RingState::Stopping:
            break;
    }
    if (!OnOwnThread(c)) {
        WaitWhileStopping(c, hold);
    }
}

// --- The worker -------------------------------------------------------------

// How a ring ends, and what the worker still holds then.
struct RingEnd {
    bool joined = true;       // false: the apartment could not be joined
    int32_t speakResult = 0;  // non-zero: the utterance that failed, with...
    OwnedVoice givenUp;       // ...the voice given up on it
};

// The worker is done with the ring: Stopping becomes Idle, Running Spent.
void MarkRingEnded()
{
    RingControl &c = Control();
    std::lock_guard<std::mutex> hold(c.lock);
    c.state = c.state == RingState::Stopping ? RingState::Idle : RingState::Spent;
    c.worker = 0;
    c.changed.notify_all();
}

// The one way out of the worker, with the last steps in each ending's order.
uint32_t EndRing(RingEnd end)
{
    if (!end.joined) {
        LogToHost(log_text::kComNotInitialized);
        MarkRingEnded();
        return 1;
    }
    const bool failed = end.speakResult != 0;
    if (failed) {
        CLog::Instance()->Printf(log_text::kSpeakFailedFormat, end.speakResult,
                                 static_cast<unsigned>(end.speakResult));
        end.givenUp.reset();
        // Marked before the last steps: a host stopping now need not wait
        // for them.
        MarkRingEnded();
    }
    edge::LeaveApartment();
    LogToHost(log_text::kComUninitialized);
    if (!failed) {
        MarkRingEnded();
    }
    return failed ? 1 : 0;
}

// Records the worker's thread, then waits until the starter has logged the
// thread's creation, so that line always comes before the worker's own.
void EnterRing()
{
    RingControl &c = Control();
    std::unique_lock<std::mutex> hold(c.lock);
    c.worker = edge::CurrentThreadId();
    c.changed.wait(hold, [&] { return c.starter == 0; });
}

// Waits at most one second for a non-zero call state.
void WaitForCallState()
{
    RingControl &c = Control();
    std::unique_lock<std::mutex> hold(c.lock);
    c.changed.wait_for(hold, kCallStateWait, [&] { return c.callState != 0; });
}

bool PassWanted()
{
    RingControl &c = Control();
    std::lock_guard<std::mutex> hold(c.lock);
    return c.state == RingState::Running;
}

std::string CallerNumber()
{
    RingControl &c = Control();
    std::lock_guard<std::mutex> hold(c.lock);
    return c.callerNumber;
}

RingEnd RunPasses()
{
    RingEnd end;
    while (PassWanted() && VoiceHeld()) {
        LogToHost(log_text::kSpeaking);
        const std::u16string text = ComposeAnnouncement(CallerNumber());
        SpeakOutcome spoken = SpeakWithHeldVoice(text.c_str());
        if (!spoken.hadVoice) {
            break;  // released between the check and the utterance
        }
        if (spoken.result != 0) {
            end.speakResult = spoken.result;
            end.givenUp = std::move(spoken.givenUp);
            break;
        }
        std::this_thread::sleep_for(kPause);
    }
    return end;
}

uint32_t RingThreadProc()
{
    EnterRing();
    RingEnd end;
    if (edge::JoinApartment() != 0) {
        end.joined = false;
        return EndRing(std::move(end));
    }
    try {
        WaitForCallState();
        end = RunPasses();
    } catch (...) {
        // Out of memory while copying the number or composing the text: the
        // ring ends as if stopped, rather than the host.
    }
    return EndRing(std::move(end));
}

}  // namespace

void RecordCallState(int32_t state, const char *number)
{
    std::string copy = number != nullptr ? number : "";
    RingControl &c = Control();
    {
        std::lock_guard<std::mutex> hold(c.lock);
        c.callState = state;
        c.callerNumber.swap(copy);
        c.changed.notify_all();
    }
}

void StartRingThread()
{
    RingControl &c = Control();
    std::unique_lock<std::mutex> hold(c.lock);
    while (c.state != RingState::Idle) {
        if (c.state != RingState::Stopping || OnOwnThread(c)) {
            return;  // a ring is active
        }
        WaitWhileStopping(c, hold);
    }
    c.state = RingState::Starting;
    ++c.ring;
    c.starter = edge::CurrentThreadId();
    hold.unlock();

    const bool created = edge::StartWorkerThread(&RingThreadProc);
    LogToHost(created ? log_text::kRingThreadCreated : log_text::kRingThreadNotCreated);

    hold.lock();
    c.starter = 0;
    if (!created) {
        c.state = RingState::Idle;
    } else if (c.state == RingState::Starting) {
        c.state = RingState::Running;
    }
    c.changed.notify_all();
}

void StopRingThread()
{
    EndRinging(/*leaveSpent=*/false);
}

void StopRingThreadIfRunning()
{
    EndRinging(/*leaveSpent=*/true);
}

}  // namespace tolvane
