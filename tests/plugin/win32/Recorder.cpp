/*
 * Puts one interface over the recording host and adds the message boxes and debug strings that the
 * DLL sends through its patched imports. Lines, lookups, waits and hooks are passed on to the
 * recording host. Boxes and debug strings are kept here under one lock, because the DLL may call
 * from its worker while the test reads, and readers get copies.
 */
#include "Recorder.h"

#include <mutex>

namespace tolvane::test {
namespace {

namespace recording = testing::recording;

std::mutex g_lock;
std::vector<MessageBoxCall> g_boxes;
std::vector<std::string> g_debug;

}  // namespace

// These are filled in during static initialisation, so static initialisers in other source files
// cannot count on them.
const TolvaneLogCallback Recorder::Log = recording::LogSink();
const TolvaneLogCallback Recorder::OtherLog = recording::OtherLogSink();
const TolvaneConnectCallback Recorder::OnConnect = recording::ConnectCallback();
const TolvaneKeyCallback Recorder::OnKey = recording::KeyCallback();
const TolvaneGetNumberDescriptionCallback Recorder::Lookup = recording::Lookup();

Recorder &Recorder::Get()
{
    static Recorder recorder;
    return recorder;
}

void Recorder::Reset()
{
    recording::Reset();
    // Puts back the default answer, result 0 with no bytes, so that one test's script does not
    // reach the next.
    SetLookupScript(LookupScript{});
    std::lock_guard<std::mutex> hold(g_lock);
    g_boxes.clear();
    g_debug.clear();
}

std::vector<LogLine> Recorder::Lines()
{
    return recording::Lines();
}

void Recorder::ClearLines()
{
    recording::ClearLines();
}

std::vector<std::string> Recorder::Texts()
{
    return recording::Texts();
}

std::vector<LookupCall> Recorder::Lookups()
{
    return recording::LookupCalls();
}

std::vector<MessageBoxCall> Recorder::MessageBoxes()
{
    std::lock_guard<std::mutex> hold(g_lock);
    return g_boxes;
}

std::vector<std::string> Recorder::DebugStrings()
{
    std::lock_guard<std::mutex> hold(g_lock);
    return g_debug;
}

int Recorder::ConnectOrKeyCalls()
{
    return recording::ConnectCalls() + recording::KeyCalls();
}

bool Recorder::WaitFor(const std::function<bool(const std::vector<LogLine> &)> &match,
                       int timeoutMs)
{
    return recording::WaitFor(match, std::chrono::milliseconds(timeoutMs));
}

bool Recorder::WaitForLine(const std::string &text, int count, int timeoutMs)
{
    // The count must not be negative, since the conversion would make it a huge number that is not
    // reached before the timeout.
    return recording::WaitForLine(text, static_cast<std::size_t>(count),
                                  std::chrono::milliseconds(timeoutMs));
}

void Recorder::SetLookupScript(const LookupScript &script)
{
    recording::ScriptLookup({recording::LookupMode::Bytes, script.result, script.answer});
}

void Recorder::SetLogHook(std::function<void(const std::string &)> hook)
{
    recording::BeforeLine(std::move(hook));
}

void Recorder::SetLineHook(std::function<void(const std::string &)> hook)
{
    recording::OnLineText(std::move(hook));
}

void Recorder::SetLookupHook(std::function<void()> hook)
{
    recording::OnAnyLookup(std::move(hook));
}

// Answers IDOK at once, as if the user had closed the box, so no test blocks on a dialog. Null
// strings are recorded as "<null>", because a std::string cannot be built from a null pointer.
int WINAPI Recorder::MessageBoxStandIn(HWND owner, LPCSTR text, LPCSTR caption, UINT flags)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_boxes.push_back(
        {owner, text != nullptr ? text : "<null>", caption != nullptr ? caption : "<null>", flags});
    return IDOK;
}

void WINAPI Recorder::OutputDebugStringStandIn(LPCSTR text)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_debug.push_back(text != nullptr ? text : "<null>");
}

}  // namespace tolvane::test
