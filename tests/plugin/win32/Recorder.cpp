#include "Recorder.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace tolvane::test {
namespace {

std::mutex g_lock;
std::condition_variable g_changed;
std::vector<LogLine> g_lines;
std::vector<LookupCall> g_lookups;
std::vector<MessageBoxCall> g_boxes;
std::vector<std::string> g_debug;
int g_connectOrKey = 0;
LookupScript g_script;
std::function<void(const std::string &)> g_hook;
std::function<void(const std::string &)> g_lineHook;
std::function<void()> g_lookupHook;

}  // namespace

Recorder &Recorder::Get()
{
    static Recorder recorder;
    return recorder;
}

void Recorder::Reset()
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_lines.clear();
    g_lookups.clear();
    g_boxes.clear();
    g_debug.clear();
    g_connectOrKey = 0;
    g_script = LookupScript{};
    g_hook = nullptr;
    g_lineHook = nullptr;
    g_lookupHook = nullptr;
}

std::vector<LogLine> Recorder::Lines()
{
    std::lock_guard<std::mutex> hold(g_lock);
    return g_lines;
}

void Recorder::ClearLines()
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_lines.clear();
}

std::vector<std::string> Recorder::Texts()
{
    std::vector<std::string> texts;
    for (const LogLine &line : Lines()) {
        texts.push_back(line.text);
    }
    return texts;
}

std::vector<LookupCall> Recorder::Lookups()
{
    std::lock_guard<std::mutex> hold(g_lock);
    return g_lookups;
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
    std::lock_guard<std::mutex> hold(g_lock);
    return g_connectOrKey;
}

bool Recorder::WaitFor(const std::function<bool(const std::vector<LogLine> &)> &match,
                       int timeoutMs)
{
    std::unique_lock<std::mutex> hold(g_lock);
    return g_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                              [&] { return match(g_lines); });
}

bool Recorder::WaitForLine(const std::string &text, int count, int timeoutMs)
{
    return WaitFor(
        [&](const std::vector<LogLine> &lines) {
            int seen = 0;
            for (const LogLine &line : lines) {
                seen += line.text == text ? 1 : 0;
            }
            return seen >= count;
        },
        timeoutMs);
}

void Recorder::SetLookupScript(const LookupScript &script)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_script = script;
}

void Recorder::SetLogHook(std::function<void(const std::string &)> hook)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_hook = std::move(hook);
}

void Recorder::SetLineHook(std::function<void(const std::string &)> hook)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_lineHook = std::move(hook);
}

void Recorder::SetLookupHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_lookupHook = std::move(hook);
}

int32_t TOLVANE_CALL Recorder::Log(uint32_t cookie, const char *text)
{
    return Record(0, cookie, text);
}

int32_t TOLVANE_CALL Recorder::OtherLog(uint32_t cookie, const char *text)
{
    return Record(1, cookie, text);
}

int32_t Recorder::Record(int sink, uint32_t cookie, const char *text)
{
    const std::string bytes = text != nullptr ? text : "<null>";
    std::function<void(const std::string &)> hook;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        hook = g_hook;
    }
    if (hook) {
        hook(bytes);
    }
    std::function<void(const std::string &)> after;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_lines.push_back({cookie, GetCurrentThreadId(), bytes, Clock::now(), sink});
        after = g_lineHook;
    }
    g_changed.notify_all();
    if (after) {
        after(bytes);
    }
    return 0x5A5A;  // ignored by the plug-in
}

int32_t TOLVANE_CALL Recorder::OnConnect(uint32_t, uint32_t, uint32_t)
{
    std::lock_guard<std::mutex> hold(g_lock);
    ++g_connectOrKey;
    return 0;
}

int32_t TOLVANE_CALL Recorder::OnKey(uint32_t, uint32_t, uint32_t)
{
    std::lock_guard<std::mutex> hold(g_lock);
    ++g_connectOrKey;
    return 0;
}

int32_t TOLVANE_CALL Recorder::Lookup(uint32_t cookie, const char *number, char *description,
                                      int32_t size)
{
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        hook = g_lookupHook;
    }
    if (hook) {
        hook();
    }
    std::lock_guard<std::mutex> hold(g_lock);
    g_lookups.push_back(
        {cookie, GetCurrentThreadId(), number != nullptr ? number : "<null>", size});
    const std::size_t room = size > 0 ? static_cast<std::size_t>(size) : 0;
    std::memcpy(description, g_script.answer.data(), std::min(room, g_script.answer.size()));
    return g_script.result;
}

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
