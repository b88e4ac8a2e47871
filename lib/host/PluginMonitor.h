// The host's side of the plug-in's callbacks: every log line and lookup is
// shown on a Console, the cookie is checked, and what the log lines tell
// about the call is kept for the host to read.
//
// The plug-in hands back nothing but the cookie, so there is one set of
// callbacks per process.  It is never destroyed: a plug-in thread may still
// be finishing its last call into it at exit.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "Console.h"
#include "PluginLog.h"
#include "Wakeup.h"
#include "tolvane/PhoneEntryPoints.h"

namespace tolvane::host {

// The cookie the callbacks are registered with; the plug-in must hand it
// back.
constexpr uint32_t kCookie = 0x544C564E;

// Answers the number-description lookup: true with the description of
// `number` in `description`, both UTF-8 (the monitor turns them from and
// into the plug-in's host text), false when there is none.  `note`
// may name where the answer came from; it is shown after it (or, when there
// is none, why: "withheld").  Called on the plug-in's ring worker.
using Lookup =
    std::function<bool(const std::string &number, std::string &description, std::string &note)>;

class PluginMonitor {
public:
    // Sets up the process's callbacks, reporting to `console`, and the
    // plug-in's own log lines to `pluginLines` when given; neither is ever
    // destroyed.  With an empty `lookup` the plug-in is given none.  Call
    // once, before Register.
    static PluginMonitor &Install(support::Console &console, Lookup lookup,
                                  support::Console *pluginLines = nullptr);

    // SetCallbacks with kCookie, then SetGetNumberDescriptionCallback, each
    // shown as an event.  `log`, when given, is registered instead of
    // LogCallback(), which it must pass every line on to.
    void Register(const PluginEntryPoints &plugin, TolvaneLogCallback log = nullptr);

    // Wakes `wakeup` whenever a ring worker ends (or fails to start); null:
    // none.  The wake-up must outlive every ring worker.
    void WakeOnWorkerEnd(support::Wakeup *wakeup) { workerEndWakeup_ = wakeup; }

    // Forgets what the last call told; only while no ring worker runs.
    void NewCall();

    // Utterances started ("TTS SAPI Speaking..." lines).
    int Utterances() const { return utterances_; }
    // "Ring thread created." was logged.
    bool WorkerStarted() const { return workerStarted_; }
    // The ring worker has ended, or failed to start.
    bool WorkerEnded() const { return workerEnded_; }

    // Whether the plug-in, or the host through Fail, reported a failure.
    bool Failed() const { return failed_; }
    // The first failure, as one line.
    std::string Failure() const;
    // The voice's result of the first failed Speak; false when none failed.
    bool SpeakFailure(uint32_t &result) const;
    // What the first failed Speak tells a new user, if anything.
    enum class SpeakFailureCause { kNone, kNoSoundDevice, kWineVoice, kWineNoEngine };
    SpeakFailureCause Cause() const;
    // Records a failure the host noticed itself; the first one is kept.
    void Fail(const std::string &why);

    // The log callback, for a `log` given to Register to pass lines on to.
    static TolvaneLogCallback LogCallback() { return &OnLog; }

private:
    PluginMonitor(support::Console &console, Lookup lookup, support::Console &pluginLines)
        : console_(console), pluginLines_(pluginLines), lookup_(std::move(lookup))
    {
    }

    static int32_t TOLVANE_CALL OnLog(uint32_t cookie, const char *text);
    static int32_t TOLVANE_CALL OnConnect(uint32_t cookie, uint32_t a, uint32_t b);
    static int32_t TOLVANE_CALL OnKey(uint32_t cookie, uint32_t a, uint32_t b);
    static int32_t TOLVANE_CALL OnLookup(uint32_t cookie, const char *number, char *description,
                                         int32_t size);

    void CheckCookie(uint32_t cookie, const char *callback);
    void Logged(const char *text);
    int32_t Describe(const char *number, char *description, int32_t size);

    support::Console &console_;
    support::Console &pluginLines_;
    const Lookup lookup_;
    std::atomic<int> utterances_{0};
    std::atomic<bool> workerStarted_{false};
    std::atomic<bool> workerEnded_{false};
    std::atomic<bool> failed_{false};
    std::atomic<support::Wakeup *> workerEndWakeup_{nullptr};
    mutable std::mutex lock_;
    std::string failure_;       // guarded by lock_
    bool speakFailed_ = false;  // guarded by lock_
    uint32_t speakResult_ = 0;  // guarded by lock_
};

}  // namespace tolvane::host
