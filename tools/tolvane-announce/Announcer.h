// The announcer: every source's calls in one call tracker, the contacts
// lookup over it, and the one thread that drives the plug-in.
//
// The driver (Run, on the thread that calls it) makes every call into the
// plug-in.  Sources report on threads of their own and never wait for it:
// what they report is tracked at once, and the plug-in's calls follow in the
// order of the events.  While Ring(0) waits for the utterance in progress,
// events go on being read, shown and tracked; when it returns, the newest
// call that still rings is rung at once.
//
// Whatever the source, a call that has rung longer than the ring limit (far
// longer than any phone rings) is ended with a line saying so, and not rung
// again when its source reports it again.
//
// An Announcer is never destroyed: the plug-in's ring worker may still be
// asking its lookup at exit.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CallPolicy.h"
#include "CallRecorder.h"
#include "CallSource.h"
#include "CallTracker.h"
#include "Console.h"
#include "PluginMonitor.h"
#include "SourceLines.h"
#include "TracedPlugin.h"
#include "Wakeup.h"
#include "WatchedAddressBook.h"
#include "media/MediaPause.h"
#include "tolvane/PhoneEntryPoints.h"

namespace tolvane::announce {

class Announcer : public CallSink {
public:
    // How long a call rings at most unless SetRingLimit says otherwise.
    static constexpr std::chrono::seconds kDefaultRingLimit{300};

    // `out` takes the host's lines; `limit` is how many calls are tracked.
    // `contacts`, when given, must outlive the announcer (never destroyed):
    // Run watches it for changes while it runs, and each incoming call is
    // resolved with the book as last read.
    Announcer(const PluginEntryPoints &plugin, support::Console &out,
              contacts::WatchedAddressBook *contacts,
              std::size_t limit = CallTracker::kDefaultLimit);

    // The speech goes into the WAV file `path` (--wav): a call whose speech
    // it cannot take is said with the system's reason.  Before Run.
    void SetSpeechFile(const std::string &path) { speechFile_ = path; }
    // The call policy (labels, blocked callers, quiet), when any are
    // set; never destroyed.  Before Run.
    void SetCallPolicy(CallPolicy *policy) { policy_ = policy; }
    // Where the calls are recorded and notified (--call-log, --notify):
    // never destroyed.  Before Run.
    void SetCallRecorder(CallRecorder *log) { recorder_ = log; }
    // Told when a call begins to be announced and when none is any more
    // (--pause-media): never destroyed.  Before Run.
    void SetMediaPause(media::MediaPause *media) { media_ = media; }
    // How long a call may ring before it is ended (--ring-limit).  Before Run.
    void SetRingLimit(std::chrono::seconds limit) { ringLimit_ = limit; }

    // The number-description lookup to install the PluginMonitor with: the
    // description of the newest ringing call with that number.
    host::Lookup Lookup();
    // The lines of the sources, in order with the driver's.
    SourceLines Lines();
    // Wakes the driver; Run ends once `stopRequested` says so.  Woken from a
    // signal handler too.
    support::Wakeup &Wakeup() { return wakeup_; }

    // CallSink, from any source's thread.
    void Incoming(const std::string &source, const IncomingCall &call) override;
    void Ended(const std::string &source, const std::string &id) override;
    void Answered(const std::string &source, const std::string &id) override;
    void Forgotten(const std::string &source, const std::string &id) override;
    void Lost(const std::string &source) override;

    // Registers the callbacks through `monitor`, connects, starts every
    // source on a thread of its own and drives the plug-in until
    // `stopRequested()` is true; then stops the sources, stops a ring and
    // disconnects.  The exit status: 0, 1 when Connect fails at start, 2
    // when the driver thread cannot be made ready or a source cannot run.
    int Run(host::PluginMonitor &monitor, TolvaneLogCallback log,
            const std::vector<CallSource *> &sources, bool (*stopRequested)());

private:
    // A source's line, or a change of the ring, in the order they came.
    struct Work {
        std::string line;      // shown when not empty
        bool problem = false;  // the line says why calls are not announced
        bool changes = false;
        RingChange change;
    };

    void SayLocked(const std::string &line, bool problem = false);
    // A line of the console's, on stderr too when it is a problem.
    void Show(const std::string &line, bool problem);
    // Ends the calls that have rung past the ring limit; the time until the
    // next one would, in milliseconds, or -1 when none rings.
    int ExpireLocked();
    void TrackLocked(const RingChange &change);
    void Start(const RingingCall &call);
    // Ring(0), with the work that was waiting shown first; then the newest
    // call that still rings is rung, if `ringNewest`.
    void StopRing(std::deque<Work> &rest, bool ringNewest);
    void NoteWorkerEnd();
    // The contacts and the block file, those there are.
    std::vector<contacts::WatchedAddressBook *> Books() const;
    void Explain();
    // The tracker's side of a call that stopped ringing.
    void StopTracking(const std::string &source, const std::string &id);
    // A quiet or wake-up asked for from outside, shown and applied to the
    // calls that ring.
    void TakeQuiet();
    // The call policy decided again for the calls that ring (the quiet or the
    // block file changed); `hold` holds lock_ and is released on return,
    // once the call log knows the calls blocked now.
    void Reconsider(std::unique_lock<std::mutex> &hold);
    // The call log's side of a call that stopped ringing, outside lock_.
    void Record(const std::string &source, const std::string &id, const char *how);

    host::TracedPlugin plugin_;
    support::Console &out_;
    contacts::WatchedAddressBook *const contacts_;
    std::string speechFile_;
    CallPolicy *policy_ = nullptr;
    CallRecorder *recorder_ = nullptr;
    media::MediaPause *media_ = nullptr;
    std::chrono::seconds ringLimit_ = kDefaultRingLimit;
    host::PluginMonitor *monitor_ = nullptr;
    bool (*stopRequested_)() = nullptr;
    support::Wakeup wakeup_;

    std::mutex lock_;
    CallTracker tracker_;        // guarded by lock_
    std::deque<Work> work_;      // guarded by lock_
    bool waiting_ = false;       // guarded by lock_: the driver waits in Ring(0)
    bool stopping_ = false;      // guarded by lock_: lines after "! stopping" are dropped
    bool sourceFailed_ = false;  // guarded by lock_

    // The driver's own.
    bool ringing_ = false;
    bool mediaPaused_ = false;  // media_ was told a call is announced
    bool voiceLost_ = false;    // a speak failure released the plug-in's voice
    bool workerEndNoted_ = false;
    bool explained_ = false;  // a speak failure has been explained
};

}  // namespace tolvane::announce
