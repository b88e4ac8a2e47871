// The recording host (RecordingHost.h) as the DLL's hosts use it, and
// stand-ins for the system calls the hosts capture (message boxes, debug
// output).
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "RecordingHost.h"
#include "tolvane/PhonePlugin.h"

namespace tolvane::test {

using Clock = testing::recording::Clock;
using LogLine = testing::recording::LogLine;
using LookupCall = testing::recording::LookupCall;

inline double MsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// What the lookup does when asked: writes `answer` (exactly these bytes, no
// NUL added) into the buffer and returns `result`.
struct LookupScript {
    int32_t result = 0;
    std::string answer;
};

struct MessageBoxCall {
    HWND owner;
    std::string text;
    std::string caption;
    UINT flags;
};

class Recorder {
public:
    static Recorder &Get();

    void Reset();

    std::vector<LogLine> Lines();
    std::vector<std::string> Texts();
    // Forgets the lines recorded so far, and nothing else.
    void ClearLines();
    std::vector<LookupCall> Lookups();
    std::vector<MessageBoxCall> MessageBoxes();
    std::vector<std::string> DebugStrings();
    int ConnectOrKeyCalls();

    // Waits until `count` lines whose text equals `text` have arrived.
    bool WaitForLine(const std::string &text, int count = 1, int timeoutMs = 5000);
    // Waits until some line satisfies `match`.
    bool WaitFor(const std::function<bool(const std::vector<LogLine> &)> &match,
                 int timeoutMs = 5000);

    void SetLookupScript(const LookupScript &script);
    // Runs on the logging thread before a line is recorded (e.g. to stall).
    void SetLogHook(std::function<void(const std::string &)> hook);
    // Runs on the logging thread after a line has been recorded (a host
    // that calls back in from its log).
    void SetLineHook(std::function<void(const std::string &)> hook);
    // Runs inside the lookup before it answers.
    void SetLookupHook(std::function<void()> hook);

    // The host callbacks.
    static const TolvaneLogCallback Log;
    // A second log, for a host that registers again with another one.
    static const TolvaneLogCallback OtherLog;
    static const TolvaneConnectCallback OnConnect;
    static const TolvaneKeyCallback OnKey;
    static const TolvaneGetNumberDescriptionCallback Lookup;
    // Stand-ins patched into the DLL's imports.
    static int WINAPI MessageBoxStandIn(HWND owner, LPCSTR text, LPCSTR caption, UINT flags);
    static void WINAPI OutputDebugStringStandIn(LPCSTR text);

private:
    Recorder() = default;
};

}  // namespace tolvane::test
