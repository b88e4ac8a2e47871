// The call recorder: what the announcer remembers of a call, from its
// first ring to the record kept of it in the call log (see lib/calllog)
// once it ends, and the desktop notification shown while it rings.
//
// Every member may be called from any thread, never while the announcer
// holds its own lock.  Records are written (and flushed to the disk) in the
// order the calls end, on the log's own thread (calllog::CallLogWriter), so
// no member waits on the log's file.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

#include "CallLogWriter.h"
#include "CallRecord.h"
#include "CallTracker.h"
#include "Notifier.h"
#include "PhoneNumbers.h"
#include "SourceLines.h"

namespace tolvane::announce {

// Told of each call as the log keeps it (the MQTT publisher): its record so
// far, in the order the log learns it.  Called under the log's lock, so a
// call's news never overtake each other; a member must return at once and
// never call back into the log.
class CallObserver {
public:
    virtual ~CallObserver() = default;
    // The call rings: `record` without an end or outcome.  `blocked`: never
    // announced; `quiet`: not announced when it began.
    virtual void Began(const std::string &id, const calllog::CallRecord &record, bool blocked,
                       bool quiet) = 0;
    virtual void Answered(const std::string &source, const std::string &id) = 0;
    // The call is blocked from now on (the block file changed).
    virtual void Blocked(const std::string &source, const std::string &id) = 0;
    // The call is over: `record` is what the log writes.
    virtual void Ended(const std::string &id, const calllog::CallRecord &record) = 0;
};

class CallRecorder {
public:
    // Records go to `path` (none when empty); numbers are put in
    // international form as read against `region`.  `notifier` may be null.
    // Problems are said once through `say` ("! ...").
    CallRecorder(std::string path, const std::string &region, Notifier *notifier, SourceLines say);

    // The most calls kept open: past it the oldest ends missed, so a source
    // that never tells an end cannot grow the announcer's memory.
    static constexpr std::size_t kOpenLimit = 1000;

    // A call rings; a call already known changes nothing.
    void Began(const RingingCall &call);
    // The plug-in announces the call `source`/`id` from now on (none when
    // `id` is empty); `utterances` is the plug-in's count of utterances so
    // far, which is credited to the call announced until now.
    void Announcing(const std::string &source, const std::string &id, int utterances);
    // The call was answered: its notification is closed, and its record is
    // written when it ends.
    void Answered(const std::string &source, const std::string &id, int utterances);
    // The call is blocked from now on (the block file changed while it
    // rang): it ends blocked, and its notification is closed.
    void Blocked(const std::string &source, const std::string &id);
    // The call ended: one answered is recorded as answered, one that still
    // rang with `how` (see calllog::outcome).  A blocked call ends blocked
    // whatever it did; one that rang in the quiet and was neither announced
    // nor answered ends quiet.  Unknown calls change nothing.
    void Ended(const std::string &source, const std::string &id, const char *how, int utterances);
    // Every call of `source` (of every source when empty) ends now, those
    // that still ring missed.
    void EndAll(const std::string &source, int utterances);
    // Who else is told of the calls (none when null); never destroyed.
    // Before the first call.
    void SetObserver(CallObserver *observer) { observer_ = observer; }
    // At exit: waits some seconds at most while the records handed so far
    // are written.  False with a line for the user in `unwritten` when
    // some could not be.
    bool Flush(std::string &unwritten);

private:
    struct Open {
        calllog::CallRecord record;
        std::string key;
        std::string id;
        std::uint64_t order = 0;  // the how-manieth call begun
        bool blocked = false;     // never announced, never notified
        bool quiet = false;       // not announced when it began
    };
    void CreditLocked(int utterances);
    void Finish(Open call, const char *how);
    void Write(const calllog::CallRecord &record);

    const contacts::PhoneNumbers numbers_;
    Notifier *const notifier_;
    calllog::CallLogWriter *const writer_;  // null for no log
    CallObserver *observer_ = nullptr;

    std::mutex lock_;
    std::map<std::string, Open> open_;  // guarded by lock_: the calls that ring, by key
    std::uint64_t begun_ = 0;           // guarded by lock_
    std::string announced_;             // guarded by lock_: the key of the call announced
    int credited_ = 0;                  // guarded by lock_: utterances credited so far
};

// A record's caller number as the log keeps it: decoded (bytes that are not
// UTF-8 read as Windows-1252) and cut, at a whole character, to a length no
// phone number reaches; its controls are escaped by the JSON.
std::string LoggedNumber(const std::string &number);

}  // namespace tolvane::announce
