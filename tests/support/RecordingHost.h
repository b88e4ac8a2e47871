// A softphone host as the plug-in sees it, for every build's tests: log,
// connect and key callbacks that record every call (sink, cookie, thread, time
// and the exact bytes of each log line), a scriptable number-description
// lookup, hooks that run inside the callbacks, and waiting on a line by event.
// The callbacks are plain functions, so one recording host serves the whole
// process; Reset() between tests.  Only the standard library: it builds for
// the POSIX module and for the DLL alike.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tolvane/PhonePlugin.h"

namespace tolvane::testing::recording {

using Clock = std::chrono::steady_clock;

struct LogLine {
    int sink = 0;  // 0: LogSink(), 1: OtherLogSink()
    uint32_t cookie = 0;
    std::thread::id thread;
    std::string text;  // the bytes up to the terminator, exactly ("<null>" for none)
    Clock::time_point at;
};

enum class LookupMode {
    Answer,          // copies `answer` and a terminator, cut to fit the buffer
    Bytes,           // copies exactly the bytes of `answer` that fit, no terminator added
    FillWithoutNul,  // fills all `size` bytes from `answer` (repeated), no terminator
    WriteNothing,    // leaves the buffer as it was given
};

struct LookupScript {
    LookupMode mode = LookupMode::Answer;
    int32_t result = 0;
    std::string answer;
};

struct LookupCall {
    uint32_t cookie = 0;
    std::string number;  // "<null>" for none
    int32_t size = 0;
    std::thread::id thread;
    Clock::time_point at;
};

// Forgets every recorded call, removes the hooks, keeps lines again and puts
// the lookup back to answering nothing (WriteNothing, result 1).
void Reset();

TolvaneLogCallback LogSink();
TolvaneLogCallback OtherLogSink();
TolvaneConnectCallback ConnectCallback();
TolvaneKeyCallback KeyCallback();
TolvaneGetNumberDescriptionCallback Lookup();
// What the log callbacks return to the plug-in, which ignores it.
constexpr int32_t kLogResult = 0x5A5A;

// How the lookup answers from now on: for every number, or for one number
// (which takes precedence over the general script).
void ScriptLookup(const LookupScript &script);
void ScriptLookupFor(const std::string &number, const LookupScript &script);
// Writes the answer `script` gives into a buffer of `size` bytes and returns
// its result: the lookup's answer, for hosts with lookups of their own.
int32_t Answer(const LookupScript &script, char *description, int32_t size);
// Records a lookup call and runs the lookup hook, as Lookup() does before it
// answers: for hosts with lookups of their own.
void RecordLookup(uint32_t cookie, const char *number, int32_t size);

// Runs `hook` inside the log callback before a line is recorded (e.g. to
// stall the logging thread).  An empty hook removes it.
void BeforeLine(std::function<void(const std::string &)> hook);
// Runs `hook` inside the log callback for every line after it has been
// recorded (outside the recording lock), on the thread that logged it: a host
// that calls back into the plug-in from its log.  An empty hook removes it.
void OnLine(std::function<void(const LogLine &)> hook);
// The same for the number-description lookup, before it answers.
void OnLookup(std::function<void(const LookupCall &)> hook);
// The same hooks for a host that needs only the line's text, or only to know
// that a lookup came.
void OnLineText(std::function<void(const std::string &)> hook);
void OnAnyLookup(std::function<void()> hook);
// Whether lines and lookup calls are kept (the hooks see them either way):
// off for runs too long to keep every line.
void KeepCalls(bool keep);

std::vector<LogLine> Lines();
// The texts of the recorded lines, in order.
std::vector<std::string> Texts();
void ClearLines();
// Waits until `count` lines with exactly `text` have been recorded; false on
// timeout.
bool WaitForLine(const std::string &text, std::size_t count, std::chrono::milliseconds timeout);
// Waits until the recorded lines satisfy `match`; false on timeout.
bool WaitFor(const std::function<bool(const std::vector<LogLine> &)> &match,
             std::chrono::milliseconds timeout);

std::vector<LookupCall> LookupCalls();
int ConnectCalls();
int KeyCalls();

// A thread as a number, for tables that compare threads across builds.
std::uint64_t ThreadNumber(std::thread::id id);

// A text with line feeds, tabs and non-ASCII bytes made visible, for failure
// messages.
std::string Visible(const std::string &text);

}  // namespace tolvane::testing::recording
