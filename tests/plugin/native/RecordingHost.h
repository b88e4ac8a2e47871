// A softphone host as the plug-in sees it: log, connect and key callbacks that
// record every call (cookie, thread, time and the exact bytes of each log
// line), and a scriptable number-description lookup.  The callbacks are plain
// functions, so one recording host serves the whole process; Reset() between
// tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tolvane/PhonePlugin.h"

namespace tolvane::host {

using Clock = std::chrono::steady_clock;

struct LogLine {
    int sink = 0;  // 0: LogSink(), 1: OtherLogSink()
    uint32_t cookie = 0;
    std::thread::id thread;
    std::string text;  // the bytes up to the terminator, exactly
    Clock::time_point at;
};

enum class LookupMode {
    Answer,          // copies `answer` and its terminator into the buffer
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
    std::string number;
    int32_t size = 0;
    std::thread::id thread;
    Clock::time_point at;
};

// Forgets every recorded call, removes the hooks and puts the lookup back to
// answering nothing (WriteNothing, result 1).
void Reset();

TolvaneLogCallback LogSink();
TolvaneLogCallback OtherLogSink();
TolvaneConnectCallback ConnectCallback();
TolvaneKeyCallback KeyCallback();
TolvaneGetNumberDescriptionCallback Lookup();

// How the lookup answers from now on: for every number, or for one number
// (which takes precedence over the general script).
void ScriptLookup(const LookupScript &script);
void ScriptLookupFor(const std::string &number, const LookupScript &script);

// Runs `hook` inside the log callback for every line after it has been
// recorded (outside the recording lock), on the thread that logged it: a host
// that calls back into the plug-in from its log.  An empty hook removes it.
void OnLine(std::function<void(const LogLine &)> hook);
// The same for the number-description lookup, before it answers.
void OnLookup(std::function<void(const LookupCall &)> hook);

std::vector<LogLine> Lines();
// The texts of the recorded lines, in order.
std::vector<std::string> Texts();
void ClearLines();
// Waits until `count` lines with exactly `text` have been recorded; false on
// timeout.
bool WaitForLine(const std::string &text, std::size_t count, std::chrono::milliseconds timeout);

std::vector<LookupCall> LookupCalls();
int ConnectCalls();
int KeyCalls();

// A text with line feeds, tabs and non-ASCII bytes made visible, for failure
// messages.
std::string Visible(const std::string &text);

}  // namespace tolvane::host
