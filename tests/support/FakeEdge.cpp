/*
 * Plays the speech voice, worker threads and apartment in memory, recording each use and returning
 * scripted results. Tests set results and durations through the fake namespace, and the plug-in
 * core then calls the edge functions, which read those settings and update the counts. Both sides
 * share one State under one mutex. The end of an utterance or a worker signals its condition
 * variable, which wakes the waiting functions.
 */
#include "FakeEdge.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>

#include "platform/Edge.h"

namespace tolvane::edge {
struct Voice {
    int serial;
};
}  // namespace tolvane::edge

namespace tolvane::fake {
namespace {

struct State {
    std::mutex lock;
    std::condition_variable changed;

    // Stays in force for every CreateVoice until changed, unlike speakResults, where each entry
    // serves one utterance.
    int32_t createResult = 0;
    std::chrono::milliseconds speakDuration{0};
    std::deque<int32_t> speakResults;
    std::vector<Utterance> utterances;
    // Kept apart from utterances.size(), because an utterance is listed when it begins and counted
    // here only when it ends.
    std::size_t utterancesEnded = 0;
    // Membership decides whether a pointer may be used, so a released or unknown voice is detected
    // without dereferencing it.
    std::set<edge::Voice *> liveVoices;
    VoiceCounts voiceCounts;
    int speaking = 0;

    int failThreadStarts = 0;
    int32_t joinResult = 0;
    ThreadCounts threadCounts;
};

State &S()
{
    static State *state = new State;  // outlives workers still finishing at exit
    return *state;
}

void *ThreadEntry(void *proc)
{
    // pthread_create passes only a void pointer, so the procedure's address travels as one and is
    // cast back here.
    reinterpret_cast<edge::WorkerProc>(proc)();
    {
        std::lock_guard<std::mutex> hold(S().lock);
        --S().threadCounts.running;
    }
    S().changed.notify_all();
    return nullptr;
}

}  // namespace

void Reset()
{
    std::lock_guard<std::mutex> hold(S().lock);
    State &s = S();
    s.createResult = 0;
    s.speakDuration = std::chrono::milliseconds(0);
    s.speakResults.clear();
    // A Speak still sleeping would later write to its entry by index, which no longer exists after
    // this; hence no worker may be running.
    s.utterances.clear();
    s.utterancesEnded = 0;
    s.voiceCounts = VoiceCounts{};
    // Voices still held survive a reset and can be spoken with and released afterwards. With one
    // held, live restarts at 1 although created restarts at 0.
    s.voiceCounts.live = static_cast<int>(s.liveVoices.size());
    s.failThreadStarts = 0;
    s.joinResult = 0;
    // Carried over because ThreadEntry will still subtract each running worker. From 0 the count
    // would drop to -1, and WaitForWorkersToEnd, which waits for exactly 0, would time out.
    const int running = s.threadCounts.running;
    s.threadCounts = ThreadCounts{};
    s.threadCounts.running = running;
}

void SetCreateResult(int32_t result)
{
    std::lock_guard<std::mutex> hold(S().lock);
    S().createResult = result;
}

void SetSpeakDuration(std::chrono::milliseconds duration)
{
    std::lock_guard<std::mutex> hold(S().lock);
    S().speakDuration = duration;
}

void ScriptSpeakResults(std::vector<int32_t> results)
{
    std::lock_guard<std::mutex> hold(S().lock);
    S().speakResults.assign(results.begin(), results.end());
}

std::vector<Utterance> Utterances()
{
    std::lock_guard<std::mutex> hold(S().lock);
    return S().utterances;
}

bool WaitForUtterances(std::size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> hold(S().lock);
    return S().changed.wait_for(hold, timeout, [&] { return S().utterancesEnded >= count; });
}

VoiceCounts Counts()
{
    std::lock_guard<std::mutex> hold(S().lock);
    return S().voiceCounts;
}

void FailThreadStarts(int count)
{
    std::lock_guard<std::mutex> hold(S().lock);
    S().failThreadStarts = count;
}

void SetJoinResult(int32_t result)
{
    std::lock_guard<std::mutex> hold(S().lock);
    S().joinResult = result;
}

ThreadCounts Threads()
{
    std::lock_guard<std::mutex> hold(S().lock);
    return S().threadCounts;
}

bool WaitForWorkersToEnd(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> hold(S().lock);
    return S().changed.wait_for(hold, timeout, [] { return S().threadCounts.running == 0; });
}

}  // namespace tolvane::fake

// --- The platform services, as the plug-in core sees them ---------------------------
namespace tolvane::edge {

using fake::S;

int32_t CreateVoice(Voice **out) noexcept
{
    std::lock_guard<std::mutex> hold(S().lock);
    *out = nullptr;
    if (S().createResult != 0) {
        return S().createResult;
    }
    // Guarded by the lock held here, and not touched by Reset, so numbering continues across
    // tests.
    static int serial = 0;
    Voice *voice = new Voice{++serial};
    S().liveVoices.insert(voice);
    ++S().voiceCounts.created;
    ++S().voiceCounts.live;
    *out = voice;
    return 0;
}

// Locks once to record the beginning and once to record the end, and sleeps unlocked in between.
// Overlapping calls can then really overlap and show up in concurrentMax, and tests can read the
// records meanwhile.
int32_t Speak(Voice *voice, const char16_t *text) noexcept
{
    std::chrono::milliseconds duration;
    std::size_t index;
    int32_t result = 0;
    {
        std::lock_guard<std::mutex> hold(S().lock);
        // A misuse returns before a scripted result is taken or an utterance recorded, so it does
        // not shift the script.
        if (S().liveVoices.count(voice) == 0) {
            ++S().voiceCounts.misuses;
            return -1;
        }
        duration = S().speakDuration;
        // A scripted failure is still recorded and takes the full duration. After the script {5,
        // 0}, the first utterance returns 5 and the later ones 0.
        if (!S().speakResults.empty()) {
            result = S().speakResults.front();
            S().speakResults.pop_front();
        }
        // An index, not a reference, since another Speak may append during the sleep and move the
        // vector's elements.
        index = S().utterances.size();
        S().utterances.push_back({text, std::this_thread::get_id(), fake::Clock::now(), {}});
        ++S().speaking;
        S().voiceCounts.concurrentMax = std::max(S().voiceCounts.concurrentMax, S().speaking);
    }
    if (duration.count() > 0) {
        std::this_thread::sleep_for(duration);
    }
    {
        std::lock_guard<std::mutex> hold(S().lock);
        --S().speaking;
        S().utterances[index].ended = fake::Clock::now();
        ++S().utterancesEnded;
    }
    S().changed.notify_all();
    return result;
}

void ReleaseVoice(Voice *voice) noexcept
{
    std::lock_guard<std::mutex> hold(S().lock);
    // A second release finds nothing to erase, so it counts as a misuse and the voice is not
    // deleted twice.
    if (S().liveVoices.erase(voice) == 0) {
        ++S().voiceCounts.misuses;
        return;
    }
    ++S().voiceCounts.released;
    --S().voiceCounts.live;
    delete voice;
}

uint64_t CurrentThreadId() noexcept
{
    return static_cast<uint64_t>(pthread_self());
}

bool ProcessIsEnding() noexcept
{
    // The module's statics are destroyed only as the process ends: the real
    // module is never unloaded (-z nodelete), the fake one never loaded.
    return true;
}

int32_t JoinApartment() noexcept
{
    std::lock_guard<std::mutex> hold(S().lock);
    // Only successes count as joined, whereas LeaveApartment counts each call, so comparing the
    // two shows whether they balance.
    if (S().joinResult == 0) {
        ++S().threadCounts.joined;
    }
    return S().joinResult;
}

void LeaveApartment() noexcept
{
    std::lock_guard<std::mutex> hold(S().lock);
    ++S().threadCounts.left;
}

bool StartWorkerThread(WorkerProc proc) noexcept
{
    {
        std::lock_guard<std::mutex> hold(S().lock);
        // An injected failure uses up one of the requested failures and leaves the thread counts
        // alone.
        if (S().failThreadStarts > 0) {
            --S().failThreadStarts;
            return false;
        }
        // Counted before the thread exists, because a short worker could finish before
        // pthread_create returns here. Counting afterwards would let running go negative, or let a
        // waiter see 0 too early. A failed creation takes both counts back.
        ++S().threadCounts.started;
        ++S().threadCounts.running;
    }
    pthread_t thread;
    if (pthread_create(&thread, nullptr, &fake::ThreadEntry, reinterpret_cast<void *>(proc)) != 0) {
        std::lock_guard<std::mutex> hold(S().lock);
        --S().threadCounts.started;
        --S().threadCounts.running;
        return false;
    }
    // Nothing joins the thread, so its end is seen only through the running count. The system may
    // still list it briefly after that count has dropped.
    pthread_detach(thread);
    return true;
}

}  // namespace tolvane::edge
