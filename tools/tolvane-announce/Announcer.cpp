/*
 * Turns call events from several source threads into an ordered queue that one driver thread plays
 * out on the plug-in. Incoming and the other sink methods update tracker_ under lock_; TrackLocked
 * and SayLocked then queue the resulting change or line in work_ and wake the driver. The loop in
 * Run swaps that queue out and acts on it through Start, StopRing or a switch of number. Methods
 * ending in Locked need lock_ held by the caller, while calls into the plug-in, the recorder and
 * the media are made without it.
 */
#include "Announcer.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <utility>

#include "Caller.h"
#include "HostText.h"
#include "HostThread.h"
#include "UntrustedText.h"

namespace tolvane::announce {
namespace {

constexpr host::ExplanationWords kWords{"start tolvane-announce with", "the calls are"};

}  // namespace

// monitor_ and stopRequested_ stay null until Run sets them, which it does before any source
// thread starts.
Announcer::Announcer(const PluginEntryPoints &plugin, support::Console &out,
                     contacts::WatchedAddressBook *contacts, std::size_t limit)
    : plugin_(plugin, out), out_(out), contacts_(contacts), tracker_(limit)
{
}

host::Lookup Announcer::Lookup()
{
    // Takes lock_ itself, so no thread may enter the plug-in with lock_ held if that call can lead
    // to a lookup. StopRing therefore lets go of the lock before Ring(0) waits.
    return [this](const std::string &number, std::string &description, std::string &note) {
        std::lock_guard<std::mutex> hold(lock_);
        const RingingCall *call = tracker_.FindByNumber(number);
        if (call != nullptr && !call->said.empty()) {
            description = call->said;  // the line's label travels in it
            note = LabelledNote(call->note, call->line);
            return true;
        }
        if (call == nullptr || call->note.empty()) {
            return false;
        }
        // The note is filled in although the result is false, so the caller can get a note without
        // a description.
        if (call->description.empty()) {
            note = call->note;  // withheld: looked up by nobody
            return false;
        }
        description = call->description;
        note = call->note;
        return true;
    };
}

SourceLines Announcer::Lines()
{
    return SourceLines::WithProblems([this](const std::string &line, bool problem) {
        std::lock_guard<std::mutex> hold(lock_);
        SayLocked(line, problem);
    });
}

// Expects lock_ to be held. Normally the line is queued for the driver, which keeps it in order
// with the ring changes around it.
void Announcer::SayLocked(const std::string &line, bool problem)
{
    if (stopping_) {
        return;
    }
    if (waiting_) {
        Show(line, problem);  // the driver waits in Ring(0): shown now
        return;
    }
    Work work;
    work.line = line;
    work.problem = problem;
    work_.push_back(std::move(work));
    wakeup_.Wake();
}

void Announcer::Show(const std::string &line, bool problem)
{
    if (!problem) {
        out_.Event(line);
        return;
    }
    // On stderr as "tolvane-announce: <what>", for the journal.
    const std::string lead = "! ";
    // Only stderr loses the marker: "! the plug-in has no voice" goes there as "the plug-in has no
    // voice", while the first argument keeps the line whole.
    out_.Problem(line, line.compare(0, lead.size(), lead) == 0 ? line.substr(lead.size()) : line);
}

void Announcer::TrackLocked(const RingChange &change)
{
    // While Ring(0) waits, the driver settles on the newest call once it
    // returns; until then changes are only tracked.
    if (change.kind == RingChange::Kind::kNone || waiting_ || stopping_) {
        return;
    }
    Work work;
    work.changes = true;
    work.change = change;
    work_.push_back(std::move(work));
    wakeup_.Wake();
}

void Announcer::Incoming(const std::string &source, const IncomingCall &call)
{
    // The contacts as last read: a change is read on the book's own thread.
    const std::shared_ptr<const contacts::AddressBook> contacts =
        contacts_ != nullptr ? contacts_->Book() : nullptr;
    // Resolving and the first policy pass run before lock_ is taken, so other sources and the
    // driver are not held up. The shared pointer keeps this book alive meanwhile, even if a newer
    // one is read.
    RingingCall resolved = ResolveCaller(source, call, contacts.get());
    std::vector<std::string> policyLines;
    if (policy_ != nullptr) {
        policy_->Apply(source, call, resolved, std::time(nullptr),
                       [&policyLines](const std::string &line) { policyLines.push_back(line); });
    }
    // Taken from the steady clock, the one ExpireLocked measures with, so setting the system time
    // neither shortens nor stretches the ring limit.
    resolved.since = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> hold(lock_);
    if (policy_ != nullptr) {
        // Once more under the lock: a quiet or a block file that changed
        // since applies to this call as to the others that ring.
        policy_->Decide(resolved, std::time(nullptr),
                        [&policyLines](const std::string &line) { policyLines.push_back(line); });
    }
    if (resolved.withheld && !resolved.blocked) {
        SayLocked("! " + source + " call " + host::ToHostText(support::PrintableBare(call.id)) +
                  ": the number is withheld; announced as an unknown caller");
    }
    // Queued ahead of the ring change below, so the driver shows why a call is treated as it is
    // before it acts on the call.
    for (const std::string &line : policyLines) {
        SayLocked("! " + line);
    }
    // Its source stays empty unless the tracker had to drop a call to make room; both checks below
    // rely on that.
    RingingCall forgotten;
    const RingChange change = tracker_.Incoming(resolved, &forgotten);
    if (!forgotten.source.empty()) {
        SayLocked("! more than " + std::to_string(tracker_.Limit()) +
                  " calls ring: forgetting the oldest, " + forgotten.source + " call " +
                  host::ToHostText(support::PrintableBare(forgotten.id)));
    }
    TrackLocked(change);
    hold.unlock();
    if (recorder_ != nullptr) {
        recorder_->Began(resolved);
        if (!forgotten.source.empty()) {
            Record(forgotten.source, forgotten.id, calllog::outcome::kMissed);
        }
    }
}

void Announcer::Record(const std::string &source, const std::string &id, const char *how)
{
    if (recorder_ != nullptr) {
        recorder_->Ended(source, id, how, monitor_->Utterances());
    }
}

// Expects lock_ to be held. The change is queued like any other, so an expiry that alters the ring
// wakes the driver again instead of being handled here.
int Announcer::ExpireLocked()
{
    const auto now = std::chrono::steady_clock::now();
    std::vector<RingingCall> expired;
    const RingChange change = tracker_.Expire(now - ringLimit_, expired);
    for (const RingingCall &call : expired) {
        SayLocked("! " + call.source + " call " +
                  host::ToHostText(support::PrintableBare(call.id)) + " has rung for " +
                  std::to_string(ringLimit_.count()) +
                  " s, the most --ring-limit allows: it is no longer announced");
    }
    TrackLocked(change);
    std::chrono::steady_clock::time_point oldest;
    if (!tracker_.Oldest(oldest)) {
        return -1;
    }
    // The cast rounds down, so one millisecond is added to wake after the limit and not just
    // before it. With a limit of 300 s and a call that began 299.5 s ago, 500 ms remain and 501 is
    // returned. Without it, a remainder of 0.4 ms would become 0 and the driver would spin.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(oldest + ringLimit_ - now).count() +
        1;
    // A day is 86,400,000 ms, which fits an int however long the ring limit is; waking early only
    // computes the wait again.
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 24LL * 3600 * 1000));
}

// Holds lock_ just for the tracker, so that the callers can go on to the recorder without it.
void Announcer::StopTracking(const std::string &source, const std::string &id)
{
    std::lock_guard<std::mutex> hold(lock_);
    TrackLocked(tracker_.Ended(source, id));
}

void Announcer::Ended(const std::string &source, const std::string &id)
{
    StopTracking(source, id);
    Record(source, id, calllog::outcome::kGivenUp);
}

void Announcer::Answered(const std::string &source, const std::string &id)
{
    StopTracking(source, id);
    if (recorder_ != nullptr) {
        recorder_->Answered(source, id, monitor_->Utterances());
    }
}

void Announcer::Forgotten(const std::string &source, const std::string &id)
{
    StopTracking(source, id);
    Record(source, id, calllog::outcome::kMissed);
}

void Announcer::Lost(const std::string &source)
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        TrackLocked(tracker_.Lost(source));
    }
    if (recorder_ != nullptr) {
        recorder_->EndAll(source, monitor_->Utterances());
    }
}

void Announcer::TakeQuiet()
{
    if (policy_ == nullptr) {
        return;
    }
    // An empty line means that nothing was asked for. Otherwise the line and the changes it causes
    // are queued, and Run, which calls this just before it swaps the queue out, handles them in
    // the same pass.
    const std::string line = policy_->Take(TakeQuietRequest(), std::time(nullptr));
    if (line.empty()) {
        return;
    }
    std::unique_lock<std::mutex> hold(lock_);
    SayLocked("! " + line);
    Reconsider(hold);
}

// policy_ must be set: TakeQuiet returns early without one, and the book watcher gets here only
// for the policy's own block file.
void Announcer::Reconsider(std::unique_lock<std::mutex> &hold)
{
    const std::time_t now = std::time(nullptr);
    std::vector<std::string> lines;
    std::vector<RingingCall> blocked;
    const RingChange change = tracker_.Reconsider([&](RingingCall &call) {
        const bool before = call.blocked;
        policy_->Decide(call, now, [&lines](const std::string &line) { lines.push_back(line); });
        if (call.blocked && !before) {
            // Copied, because the tracker may change as soon as the lock is released. Calls that
            // were blocked before are left out, so the recorder hears only of those blocked by
            // this pass.
            blocked.push_back(call);
        }
    });
    for (const std::string &line : lines) {
        SayLocked("! " + line);
    }
    TrackLocked(change);
    hold.unlock();
    if (recorder_ != nullptr) {
        for (const RingingCall &call : blocked) {
            recorder_->Blocked(call.source, call.id);
        }
    }
}

void Announcer::Explain()
{
    if (explained_) {
        return;
    }
    // Once: the failures a new user meets first, and the way out.
    const std::string explanation = host::ExplainSpeakFailure(monitor_->Cause(), kWords);
    // An empty explanation leaves explained_ unset, so a later failure can still be explained.
    if (!explanation.empty()) {
        out_.Error(explanation);
        explained_ = true;
    }
}

void Announcer::Start(const RingingCall &call)
{
    if (voiceLost_) {
        if (plugin_.Connect() != 0) {
            Show("! the plug-in has no voice; this call is not announced", true);
        }
        voiceLost_ = false;
    }
    monitor_->NewCall();
    if (recorder_ != nullptr) {
        recorder_->Announcing(call.source, call.id, 0);
    }
    workerEndNoted_ = false;
    // mediaPaused_ is set only when media_ exists, which is why StopRing can test the flag alone.
    // It also keeps a ring that follows straight after another from pausing the media twice.
    if (media_ != nullptr && !mediaPaused_) {
        media_->Announcing();  // on its own thread: the ring is not delayed
        mediaPaused_ = true;
    }
    plugin_.SetCallState(1, call.number);
    plugin_.Ring(1);
    ringing_ = true;
}

// Runs on the driver thread without lock_ held. `rest` is the remainder of the batch Run is
// working through; its lines are shown, but its changes are discarded, because the tracker's
// newest call replaces them. If a start for call B waits in `rest`, B is rung once, by the Start
// below, and not a second time from the queue.
void Announcer::StopRing(std::deque<Work> &rest, bool ringNewest)
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Set in the same locked section that empties work_, so no event can slip into the queue
        // between the two: it is either moved to `rest` or sees waiting_.
        waiting_ = true;
        for (Work &work : work_) {
            rest.push_back(std::move(work));
        }
        work_.clear();
    }
    // What came after the stop was decided is shown before Ring(0) waits,
    // and settled once it returns.
    plugin_.Ring(0, [&] {
        for (const Work &work : rest) {
            if (!work.line.empty()) {
                Show(work.line, work.problem);
            }
        }
        rest.clear();
    });
    ringing_ = false;
    if (recorder_ != nullptr) {
        recorder_->Announcing({}, {}, monitor_->Utterances());
    }
    Explain();
    uint32_t result = 0;
    if (monitor_->SpeakFailure(result)) {
        voiceLost_ = true;  // the plug-in released its voice; the next call connects again
    }

    bool rings = false;
    RingingCall newest;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Cleared together with the look at the newest call: an event before this point is already
        // in the tracker, and one after it is queued again. The call is copied since the pointer
        // is good only under the lock.
        waiting_ = false;
        if (const RingingCall *call = tracker_.Newest()) {
            rings = ringNewest && !stopRequested_();
            newest = *call;
        }
    }
    if (rings) {
        Start(newest);  // the media stay paused for the next call
    } else if (mediaPaused_) {
        media_->Announced();
        mediaPaused_ = false;
    }
}

// Reports once per ring, as Start resets the flag. ringing_ stays true, so Ring(0) is still made
// when the call stops.
void Announcer::NoteWorkerEnd()
{
    if (ringing_ && !workerEndNoted_ && monitor_->WorkerEnded()) {
        Show("! the ring worker has ended by itself; the call rings on unannounced", true);
        workerEndNoted_ = true;
        // A speech file that cannot take the speech (a full disk): said for
        // every call it fails, with the system's reason.
        const std::string unwritten = host::ExplainSpeechFileFailure(*monitor_, speechFile_);
        if (!unwritten.empty()) {
            out_.Error(unwritten);
        } else {
            Explain();
        }
    }
}

// Run uses this both to start and to stop the watching, so the policy must not be replaced in
// between.
std::vector<contacts::WatchedAddressBook *> Announcer::Books() const
{
    std::vector<contacts::WatchedAddressBook *> books;
    if (contacts_ != nullptr) {
        books.push_back(contacts_);
    }
    if (policy_ != nullptr && policy_->Block() != nullptr) {
        books.push_back(policy_->Block());
    }
    return books;
}

int Announcer::Run(host::PluginMonitor &monitor, TolvaneLogCallback log,
                   const std::vector<CallSource *> &sources, bool (*stopRequested)())
{
    std::string error;
    if (!support::PrepareHostThread(error)) {
        out_.Error(error);
        return 2;
    }
    monitor_ = &monitor;
    stopRequested_ = stopRequested;
    monitor.WakeOnWorkerEnd(&wakeup_);
    monitor.Register(plugin_.Plugin(), log);

    int status = 0;
    if (plugin_.Connect() != 0) {
        out_.Error("Connect returned 1: the plug-in has no voice, so no call can be announced");
        status = 1;
    } else {
        // The books are read again on threads of their own when they change.
        // A change of the block file applies to the calls that ring too.
        for (contacts::WatchedAddressBook *book : Books()) {
            const bool blocks = policy_ != nullptr && book == policy_->Block();
            book->Watch([this, blocks](const std::string &line) {
                std::unique_lock<std::mutex> hold(lock_);
                SayLocked("! " + line);
                if (blocks) {
                    Reconsider(hold);
                }
            });
        }
        std::vector<std::thread> threads;
        for (CallSource *source : sources) {
            threads.emplace_back([this, source] {
                out_.HostThread();
                if (source->Run(*this) != 0) {
                    std::lock_guard<std::mutex> hold(lock_);
                    sourceFailed_ = true;
                    wakeup_.Wake();
                }
            });
        }
        for (;;) {
            // Cleared before any state is read: an event that arrives later sets it again and the
            // wait below returns at once. Clearing after the read could sleep through that event.
            wakeup_.Clear();
            TakeQuiet();
            std::deque<Work> work;
            bool failed = false;
            {
                std::lock_guard<std::mutex> hold(lock_);
                work.swap(work_);
                failed = sourceFailed_;
            }
            // Decided once per batch. When stopping, the batch's remaining lines are still shown
            // but its ring changes are skipped.
            const bool stop = stopRequested_() || failed;
            while (!work.empty()) {
                // Moved out and popped first, because StopRing appends to this same queue and
                // clears it while the item is in use.
                const Work item = std::move(work.front());
                work.pop_front();
                if (!item.line.empty()) {
                    Show(item.line, item.problem);
                }
                if (!item.changes || stop) {
                    continue;
                }
                switch (item.change.kind) {
                    case RingChange::Kind::kStart:
                        Start(item.change.call);
                        break;
                    // The ring goes on and only the number changes, so there is no Ring call here.
                    case RingChange::Kind::kSwitch:
                        if (recorder_ != nullptr) {
                            recorder_->Announcing(item.change.call.source, item.change.call.id,
                                                  monitor_->Utterances());
                        }
                        plugin_.SetCallState(1, item.change.call.number);
                        break;
                    case RingChange::Kind::kStop:
                        StopRing(work, true);
                        break;
                    case RingChange::Kind::kNone:
                        break;
                }
            }
            if (stop) {
                status = failed ? 2 : 0;
                break;
            }
            NoteWorkerEnd();
            // Until the next event, or the next call to ring past the
            // limit (what that ends wakes the driver at once).
            int expiryMs = -1;
            {
                std::lock_guard<std::mutex> hold(lock_);
                expiryMs = ExpireLocked();
            }
            wakeup_.Wait(expiryMs);
        }
        {
            // lock_ is released again before the joins below: a source thread may need it to
            // finish a report, and holding it would deadlock.
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
        }
        out_.Event("! stopping");
        // Every source is told to stop before the first join, so they wind down side by side. The
        // books stop after the joins, when no source thread can be resolving a call with them.
        for (CallSource *source : sources) {
            source->Stop();
        }
        for (std::thread &thread : threads) {
            thread.join();
        }
        for (contacts::WatchedAddressBook *book : Books()) {
            book->Stop();
        }
        if (ringing_) {
            std::deque<Work> none;
            StopRing(none, false);
        }
        if (recorder_ != nullptr) {
            recorder_->EndAll({}, monitor.Utterances());  // still ringing: missed
        }
    }
    // Reached after a failed Connect too; only the early return for an unprepared thread skips it.
    plugin_.Disconnect();
    support::FinishHostThread();
    return status;
}

}  // namespace tolvane::announce
