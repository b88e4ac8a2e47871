// A call source: one softphone's or server's events, turned into what the
// announcer needs to know of a call and nothing else.  Each source lives in a
// folder of its own beside this header (baresip/, twinkle/, watch/).
#pragma once

#include <string>

#include "SipAddress.h"

namespace tolvane::announce {

// An incoming call that rings, as its source saw it.  Every text is the
// caller's and untrusted: the announcer decodes, bounds and escapes it.
struct IncomingCall {
    std::string id;     // unique within its source (baresip's call id, SIP_CALL_ID, dialog id)
    SipAddress caller;  // read by the source; empty when it had no address
    std::string line;   // the line called: baresip's account, Twinkle's profile, the extension
};

// Which call of which source: the call's key wherever the announcer keeps
// calls (the ringing calls, the calls the log has open, the notifications).
// Calls of different sources may share an id.
struct CallKey {
    std::string source;  // CallSource::Name() of its source
    std::string id;
    // The two as one text (no source's name holds a NUL); never empty.
    std::string Text() const
    {
        std::string key = source;
        key += '\0';
        return key + id;
    }
};

// Where a source reports.  Every member may be called from the source's own
// thread; none of them waits on the plug-in.
class CallSink {
public:
    virtual ~CallSink() = default;
    // `source` is the reporting source's Name(); calls of one source never
    // share an id.
    virtual void Incoming(const std::string &source, const IncomingCall &call) = 0;
    // The call stopped ringing unanswered (the caller hung up, it was
    // turned down) or has ended; unknown ids change nothing.
    virtual void Ended(const std::string &source, const std::string &id) = 0;
    // The call was answered; a source that cannot tell says Ended.
    virtual void Answered(const std::string &source, const std::string &id) { Ended(source, id); }
    // The source lost sight of the call (its subscription is gone, or it
    // forgot the call to make room): it is forgotten as Ended, and recorded
    // as missed.
    virtual void Forgotten(const std::string &source, const std::string &id) { Ended(source, id); }
    // Every call of `source` is forgotten (its connection is gone).
    virtual void Lost(const std::string &source) = 0;
};

// One source.  Run blocks on the source's own descriptors until Stop; it is
// started on a thread of its own, so sources can be combined.
class CallSource {
public:
    virtual ~CallSource() = default;
    virtual const char *Name() const = 0;
    // Runs until Stop() is called.  Returns 0, or non-zero when the source
    // cannot run at all (a socket it cannot make, a file it cannot read),
    // after reporting why.
    virtual int Run(CallSink &sink) = 0;
    // Asks Run to return soon.  Any thread; returns at once.
    virtual void Stop() = 0;
};

}  // namespace tolvane::announce
