/*
 * Keeps one process-wide record of what the plug-in's callbacks deliver, and lets tests script the
 * replies, read the record back or wait on it. The callbacks write into a shared state under a
 * single mutex. The log and lookup callbacks copy their hook while holding that mutex and run it
 * after letting go, so a hook can call the plug-in or these accessors without deadlocking. Readers
 * get copies, which stay valid while workers go on recording.
 */
#include "RecordingHost.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace tolvane::host {
namespace {

// The one lock guards every field. Only a new log line signals `changed`; lookups and the connect
// and key counts change without waking a waiter.
struct State {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<LogLine> lines;
    // Reset() restores this same script, so the two must be changed together.
    LookupScript general{LookupMode::WriteNothing, 1, ""};
    std::map<std::string, LookupScript> perNumber;
    std::vector<LookupCall> lookupCalls;
    int connectCalls = 0;
    int keyCalls = 0;
    std::function<void(const LogLine &)> onLine;
    std::function<void(const LookupCall &)> onLookup;
};

State &S()
{
    static State *state = new State;  // outlives workers still finishing at exit
    return *state;
}

int32_t Record(int sink, uint32_t cookie, const char *text)
{
    // Thread and time are taken before the lock, so when two threads log at once the order in
    // `lines` can differ from the order of `at`. A null text is recorded as an empty one.
    const LogLine line{sink, cookie, std::this_thread::get_id(), text != nullptr ? text : "",
                       Clock::now()};
    // A copy, because another thread or the hook itself may replace the stored function while this
    // one is still running.
    std::function<void(const LogLine &)> hook;
    {
        std::lock_guard<std::mutex> hold(S().lock);
        S().lines.push_back(line);
        hook = S().onLine;
    }
    // Waiters are woken before the hook runs, since a hook may block for long or never return.
    S().changed.notify_all();
    if (hook) {
        hook(line);
    }
    return 0;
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
    LookupScript script;
    const LookupCall call{cookie, number != nullptr ? number : "", size, std::this_thread::get_id(),
                          Clock::now()};
    std::function<void(const LookupCall &)> hook;
    {
        std::lock_guard<std::mutex> hold(S().lock);
        S().lookupCalls.push_back(call);
        const auto found = S().perNumber.find(call.number);
        // The script is fixed before the hook runs, so a hook that scripts a new answer affects
        // the next lookup, not this one.
        script = found != S().perNumber.end() ? found->second : S().general;
        hook = S().onLookup;
    }
    if (hook) {
        hook(call);
    }
    switch (script.mode) {
        case LookupMode::Answer:
            // Like a careful host: never more than the buffer holds.
            if (size > 0) {
                // One byte is kept for the terminator: with size 8 and a ten-character answer,
                // seven characters are copied and the terminator lands at index 7.
                const std::size_t room = static_cast<std::size_t>(size) - 1;
                const std::size_t length = std::min(script.answer.size(), room);
                std::memcpy(description, script.answer.data(), length);
                description[length] = '\0';
            }
            break;
        case LookupMode::FillWithoutNul:
            // The answer repeats until the buffer is full, so "ab" with size 5 gives "ababa". The
            // test for an empty answer also prevents a modulo by zero.
            for (int32_t i = 0; i < size && !script.answer.empty(); ++i) {
                description[i] = script.answer[static_cast<std::size_t>(i) % script.answer.size()];
            }
            break;
        case LookupMode::WriteNothing:
            break;
    }
    // The scripted result is returned as it stands, whatever was written and even if the answer
    // was cut short.
    return script.result;
}

}  // namespace

// A callback that has already copied its hook still runs it after this returns, so workers should
// have ended first.
void Reset()
{
    std::lock_guard<std::mutex> hold(S().lock);
    S().lines.clear();
    S().general = LookupScript{LookupMode::WriteNothing, 1, ""};
    S().perNumber.clear();
    S().lookupCalls.clear();
    S().connectCalls = 0;
    S().keyCalls = 0;
    S().onLine = nullptr;
    S().onLookup = nullptr;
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

// Lines recorded before the call count too, because the condition is checked before the first
// wait; call ClearLines() first to wait for new ones only. The lock is released while waiting, so
// callbacks can go on recording.
bool WaitForLine(const std::string &text, std::size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> hold(S().lock);
    return S().changed.wait_for(hold, timeout, [&] {
        return static_cast<std::size_t>(
                   std::count_if(S().lines.begin(), S().lines.end(),
                                 [&](const LogLine &line) { return line.text == text; })) >= count;
    });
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

std::string Visible(const std::string &text)
{
    std::string shown;
    for (const char c : text) {
        // Plain char may be signed; without the cast a byte such as 0xE9 could turn negative and
        // be taken for a control character.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            shown += "\\n";
        } else if (c == '\\') {
            // Doubled, so that a backslash in the text can't be mistaken for the start of an
            // escape.
            shown += "\\\\";
        } else if (byte < 0x20 || byte >= 0x7F) {
            // An escape takes four characters and a terminator; a tab, for instance, becomes \x09.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace tolvane::host
