/*
 * Plays the host's side of the plug-in interface: it hands out callbacks that record what they are
 * called with and answer number lookups from a script. Log lines and lookups arrive on whatever
 * thread the plug-in uses and go into one shared state guarded by a single mutex. Tests set
 * scripts and hooks beforehand, then read copies of the record or wait on a condition variable
 * that each log line signals. Hooks are copied under the mutex and run outside it, so they can
 * call back into these functions. Reset puts the scripts, hooks and record back to their defaults
 * between tests.
 */
#include "RecordingHost.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace tolvane::testing::recording {
namespace {

// The default lookup answer: returns 1 and leaves the caller's buffer untouched.
const LookupScript kAnswerNothing{LookupMode::WriteNothing, 1, ""};

struct State {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<LogLine> lines;
    LookupScript general = kAnswerNothing;
    std::map<std::string, LookupScript> perNumber;
    std::vector<LookupCall> lookupCalls;
    int connectCalls = 0;
    int keyCalls = 0;
    // When false, log lines and lookups are no longer stored, but the hooks still run and the
    // connect and key counters still count.
    bool keep = true;
    std::function<void(const std::string &)> beforeLine;
    std::function<void(const LogLine &)> onLine;
    std::function<void(const LookupCall &)> onLookup;
};

State &S()
{
    static State *state = new State;  // outlives workers still finishing at exit
    return *state;
}

// Both sinks end here; the sink number tells which of them was called. A null text is stored as
// "<null>" rather than dereferenced.
int32_t Record(int sink, uint32_t cookie, const char *text)
{
    const std::string bytes = text != nullptr ? text : "<null>";
    std::function<void(const std::string &)> before;
    {
        std::lock_guard<std::mutex> hold(S().lock);
        before = S().beforeLine;
    }
    if (before) {
        // Runs before the line is stored and time-stamped, so Lines() called from this hook does
        // not yet show it, and a hook that blocks delays both.
        before(bytes);
    }
    const LogLine line{sink, cookie, std::this_thread::get_id(), bytes, Clock::now()};
    std::function<void(const LogLine &)> after;
    {
        std::lock_guard<std::mutex> hold(S().lock);
        if (S().keep) {
            S().lines.push_back(line);
        }
        after = S().onLine;
    }
    // Waiters wake before the hook below runs, so a test can get past WaitFor while that hook is
    // still busy.
    S().changed.notify_all();
    if (after) {
        after(line);
    }
    return kLogResult;
}

int32_t TOLVANE_CALL LogToSink0(uint32_t cookie, const char *text)
{
    return Record(0, cookie, text);
}

int32_t TOLVANE_CALL LogToSink1(uint32_t cookie, const char *text)
{
    return Record(1, cookie, text);
}

int32_t TOLVANE_CALL OnConnect(uint32_t /*cookie*/, uint32_t /*a*/, uint32_t /*b*/)
{
    std::lock_guard<std::mutex> hold(S().lock);
    ++S().connectCalls;
    return 0;
}

int32_t TOLVANE_CALL OnKey(uint32_t /*cookie*/, uint32_t /*a*/, uint32_t /*b*/)
{
    std::lock_guard<std::mutex> hold(S().lock);
    ++S().keyCalls;
    return 0;
}

int32_t TOLVANE_CALL Describe(uint32_t cookie, const char *number, char *description, int32_t size)
{
    // Recorded before the script is chosen, so a lookup hook can still change the answer to the
    // very call it is told about.
    RecordLookup(cookie, number, size);
    LookupScript script;
    {
        std::lock_guard<std::mutex> hold(S().lock);
        // A script set for the number "<null>" answers calls with a null pointer. Numbers without
        // a script of their own get the general one.
        const auto found = S().perNumber.find(number != nullptr ? number : "<null>");
        script = found != S().perNumber.end() ? found->second : S().general;
    }
    return Answer(script, description, size);
}

}  // namespace

// A callback that has already copied its hook can still run it after this returns, so plug-in
// threads should be idle first.
void Reset()
{
    std::lock_guard<std::mutex> hold(S().lock);
    S().lines.clear();
    S().general = kAnswerNothing;
    S().perNumber.clear();
    S().lookupCalls.clear();
    S().connectCalls = 0;
    S().keyCalls = 0;
    S().keep = true;
    S().beforeLine = nullptr;
    S().onLine = nullptr;
    S().onLookup = nullptr;
}

void RecordLookup(uint32_t cookie, const char *number, int32_t size)
{
    const LookupCall call{cookie, number != nullptr ? number : "<null>", size,
                          std::this_thread::get_id(), Clock::now()};
    std::function<void(const LookupCall &)> hook;
    {
        std::lock_guard<std::mutex> hold(S().lock);
        if (S().keep) {
            S().lookupCalls.push_back(call);
        }
        hook = S().onLookup;
    }
    if (hook) {
        hook(call);
    }
}

int32_t Answer(const LookupScript &script, char *description, int32_t size)
{
    // A negative size becomes no room at all instead of wrapping to a huge unsigned length.
    const std::size_t room = size > 0 ? static_cast<std::size_t>(size) : 0;
    switch (script.mode) {
        case LookupMode::Answer:
            // Like a careful host: never more than the buffer holds.
            if (room > 0) {
                // One byte is kept for the terminator: with size 8, "Reception" is cut to the 7
                // characters "Recepti" and the NUL goes to index 7.
                const std::size_t length = std::min(script.answer.size(), room - 1);
                std::memcpy(description, script.answer.data(), length);
                description[length] = '\0';
            }
            break;
        case LookupMode::Bytes:
            // Copies raw bytes and adds no terminator; what lies beyond the answer keeps its old
            // content.
            std::memcpy(description, script.answer.data(), std::min(room, script.answer.size()));
            break;
        case LookupMode::FillWithoutNul:
            // Repeats the answer to the last byte, so "ab" in 5 bytes gives "ababa". The empty
            // check also prevents a modulo by zero.
            for (std::size_t i = 0; i < room && !script.answer.empty(); ++i) {
                description[i] = script.answer[i % script.answer.size()];
            }
            break;
        case LookupMode::WriteNothing:
            break;
    }
    return script.result;
}

void BeforeLine(std::function<void(const std::string &)> hook)
{
    std::lock_guard<std::mutex> hold(S().lock);
    S().beforeLine = std::move(hook);
}

void OnLine(std::function<void(const LogLine &)> hook)
{
    std::lock_guard<std::mutex> hold(S().lock);
    S().onLine = std::move(hook);
}

void OnLookup(std::function<void(const LookupCall &)> hook)
{
    std::lock_guard<std::mutex> hold(S().lock);
    S().onLookup = std::move(hook);
}

// Shares the single slot of OnLine, so whichever of the two is set last replaces the other.
void OnLineText(std::function<void(const std::string &)> hook)
{
    // An empty hook has to be passed on as null: wrapped in the lambda it would look set and throw
    // when called.
    if (!hook) {
        OnLine(nullptr);
        return;
    }
    OnLine([hook = std::move(hook)](const LogLine &line) { hook(line.text); });
}

void OnAnyLookup(std::function<void()> hook)
{
    if (!hook) {
        OnLookup(nullptr);
        return;
    }
    OnLookup([hook = std::move(hook)](const LookupCall &) { hook(); });
}

void KeepCalls(bool keep)
{
    std::lock_guard<std::mutex> hold(S().lock);
    S().keep = keep;
}

TolvaneLogCallback LogSink()
{
    return &LogToSink0;
}

TolvaneLogCallback OtherLogSink()
{
    return &LogToSink1;
}

TolvaneConnectCallback ConnectCallback()
{
    return &OnConnect;
}

TolvaneKeyCallback KeyCallback()
{
    return &OnKey;
}

TolvaneGetNumberDescriptionCallback Lookup()
{
    return &Describe;
}

void ScriptLookup(const LookupScript &script)
{
    std::lock_guard<std::mutex> hold(S().lock);
    S().general = script;
}

void ScriptLookupFor(const std::string &number, const LookupScript &script)
{
    std::lock_guard<std::mutex> hold(S().lock);
    S().perNumber[number] = script;
}

std::vector<LogLine> Lines()
{
    std::lock_guard<std::mutex> hold(S().lock);
    return S().lines;
}

std::vector<std::string> Texts()
{
    std::vector<std::string> texts;
    for (const LogLine &line : Lines()) {
        texts.push_back(line.text);
    }
    return texts;
}

void ClearLines()
{
    std::lock_guard<std::mutex> hold(S().lock);
    S().lines.clear();
}

// The match runs with the mutex held, so it must use only the lines it is given; calling Lines()
// or Texts() from it would deadlock. It is tested at once, then after each wake-up, and a last
// time at the timeout.
bool WaitFor(const std::function<bool(const std::vector<LogLine> &)> &match,
             std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> hold(S().lock);
    return S().changed.wait_for(hold, timeout, [&] { return match(S().lines); });
}

// Counts whole-text matches, line feed included, among all lines kept since the last clearing, so
// earlier lines count towards the total.
bool WaitForLine(const std::string &text, std::size_t count, std::chrono::milliseconds timeout)
{
    return WaitFor(
        [&](const std::vector<LogLine> &lines) {
            return static_cast<std::size_t>(std::count_if(
                       lines.begin(), lines.end(),
                       [&](const LogLine &line) { return line.text == text; })) >= count;
        },
        timeout);
}

std::vector<LookupCall> LookupCalls()
{
    std::lock_guard<std::mutex> hold(S().lock);
    return S().lookupCalls;
}

int ConnectCalls()
{
    std::lock_guard<std::mutex> hold(S().lock);
    return S().connectCalls;
}

int KeyCalls()
{
    std::lock_guard<std::mutex> hold(S().lock);
    return S().keyCalls;
}

// A hash, so the same thread gives the same number, but different threads are not guaranteed
// different ones.
std::uint64_t ThreadNumber(std::thread::id id)
{
    return std::hash<std::thread::id>()(id);
}

// Makes each byte of a text readable on one line: a tab becomes \x09, and a backslash is doubled
// so that it can't be mistaken for an escape.
std::string Visible(const std::string &text)
{
    std::string shown;
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and print as more than two
        // hex digits.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            shown += "\\n";
        } else if (c == '\\') {
            shown += "\\\\";
        } else if (byte < 0x20 || byte >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace tolvane::testing::recording
