/*
 * Stands between the plug-in and the host: it receives the plug-in's callbacks, prints them and
 * keeps what they say about the current call. Install makes the monitor that the static callbacks
 * forward to, so it comes before Register, which hands those callbacks to the plug-in. NewCall
 * clears the state, Logged and CheckCookie fill it as callbacks arrive, and Failure and Cause read
 * it. Only the first failure of a call is kept, under a lock shared by writers and readers.
 */
#include "PluginMonitor.h"

#include <cstdio>
#include <cstring>

#include "HostText.h"
#include "NeverDestroyed.h"
#include "SystemError.h"

namespace tolvane::host {
namespace {

// The callbacks are given a cookie but no object, so they find their monitor here. Callbacks()
// does not test for null, so Install must have run before one arrives.
std::atomic<PluginMonitor *> g_callbacks{nullptr};

PluginMonitor &Callbacks()
{
    return *g_callbacks.load();
}

std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

}  // namespace

PluginMonitor &PluginMonitor::Install(support::Console &console, Lookup lookup,
                                      support::Console *pluginLines)
{
    // NeverDestroyed (its constructor is its own): kept for the process.
    g_callbacks =
        new PluginMonitor(console, std::move(lookup), pluginLines ? *pluginLines : console);
    support::KeepForTheProcess(g_callbacks.load());
    return Callbacks();
}

int32_t TOLVANE_CALL PluginMonitor::OnLog(uint32_t cookie, const char *text)
{
    Callbacks().CheckCookie(cookie, "lpLog");
    Callbacks().Logged(text);
    return 0;
}

int32_t TOLVANE_CALL PluginMonitor::OnConnect(uint32_t cookie, uint32_t a, uint32_t b)
{
    Callbacks().CheckCookie(cookie, "lpConnect");
    Callbacks().console_.Event("? the plug-in called lpConnect(" + std::to_string(a) + ", " +
                               std::to_string(b) + ")");
    return 0;
}

int32_t TOLVANE_CALL PluginMonitor::OnKey(uint32_t cookie, uint32_t a, uint32_t b)
{
    Callbacks().CheckCookie(cookie, "lpKey");
    Callbacks().console_.Event("? the plug-in called lpKey(" + std::to_string(a) + ", " +
                               std::to_string(b) + ")");
    return 0;
}

int32_t TOLVANE_CALL PluginMonitor::OnLookup(uint32_t cookie, const char *number, char *description,
                                             int32_t size)
{
    Callbacks().CheckCookie(cookie, "the number-description lookup");
    return Callbacks().Describe(number, description, size);
}

void PluginMonitor::Register(const PluginEntryPoints &plugin, TolvaneLogCallback log)
{
    console_.Event("> SetCallbacks(" + Hex(kCookie) + ", log, connect, key)");
    // A log callback given by the caller replaces OnLog, and lines then reach Logged only if it
    // passes them on.
    plugin.SetCallbacks(kCookie, log != nullptr ? log : &OnLog, &OnConnect, &OnKey);
    const bool describe = static_cast<bool>(lookup_);
    console_.Event(std::string("> SetGetNumberDescriptionCallback(") +
                   (describe ? "lookup" : "none") + ")");
    plugin.SetGetNumberDescriptionCallback(describe ? &OnLookup : nullptr);
}

// Without this reset the failure of an earlier call would stay, since a later one does not replace
// it.
void PluginMonitor::NewCall()
{
    utterances_ = 0;
    workerStarted_ = false;
    workerEnded_ = false;
    std::lock_guard<std::mutex> hold(lock_);
    failed_ = false;
    failure_.clear();
    speakFailed_ = false;
    speakResult_ = 0;
}

std::string PluginMonitor::Failure() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return failure_;
}

PluginMonitor::SpeakFailureCause PluginMonitor::Cause() const
{
    uint32_t result = 0;
    if (!SpeakFailure(result)) {
        return SpeakFailureCause::kNone;
    }
    if (result == kResultNoSoundDevice) {
        return SpeakFailureCause::kNoSoundDevice;
    }
    // This code and the next are put down to Wine's voice only under Wine; elsewhere they give
    // kNone, as does a call whose first failure was not a failed utterance.
    if (result == kResultNotImplemented && support::UnderWine()) {
        return SpeakFailureCause::kWineVoice;
    }
    if (result == kResultVoiceNotFound && support::UnderWine()) {
        return SpeakFailureCause::kWineNoEngine;
    }
    return SpeakFailureCause::kNone;
}

bool PluginMonitor::SpeakFailure(uint32_t &result) const
{
    std::lock_guard<std::mutex> hold(lock_);
    result = speakResult_;
    return speakFailed_;
}

void PluginMonitor::Fail(const std::string &why)
{
    std::lock_guard<std::mutex> hold(lock_);
    // exchange returns the old value, so only the first failure stores its reason. speakFailed_ is
    // left alone, so Cause() answers kNone for a failure noted here.
    if (!failed_.exchange(true)) {
        failure_ = why;
    }
}

void PluginMonitor::CheckCookie(uint32_t cookie, const char *callback)
{
    if (cookie != kCookie) {
        const std::string why = std::string("the plug-in called ") + callback + " with cookie " +
                                Hex(cookie) + " instead of " + Hex(kCookie);
        console_.Event("! " + why);
        Fail(why);
    }
}

void PluginMonitor::Logged(const char *text)
{
    if (text == nullptr) {
        pluginLines_.Event("! the plug-in logged a null text");
        Fail("the plug-in logged a null text");
        return;
    }
    const std::string line = text;
    pluginLines_.Event(line.empty() ? "(empty log line)" : line);
    const LogLine said = ClassifyLog(line);
    switch (said.kind) {
        case LogKind::kSpeaking:
            ++utterances_;
            break;
        case LogKind::kRingThreadCreated:
            workerStarted_ = true;
            break;
        default:
            break;
    }
    if (said.IsFailure()) {
        std::lock_guard<std::mutex> hold(lock_);
        if (!failed_.exchange(true)) {
            failure_ = TrimLogLine(line);
            speakFailed_ = said.kind == LogKind::kSpeakFailed;
            speakResult_ = said.result;
        }
    }
    // The order matters: the failure is stored first, then workerEnded_ is set, then the waiter is
    // woken, so a woken thread finds both in place.
    if (said.EndsWorker()) {
        workerEnded_ = true;
        // Loaded once, so the pointer tested is the one used; null means there is nothing to wake.
        if (support::Wakeup *wakeup = workerEndWakeup_.load()) {
            wakeup->Wake();
        }
    }
}

int32_t PluginMonitor::Describe(const char *number, char *description, int32_t size)
{
    const std::string asked = number != nullptr ? number : "";
    std::string answerUtf8;
    std::string note;
    const bool found = lookup_ && lookup_(FromHostText(asked), answerUtf8, note);
    // A size of 0 has to be refused here, because the unsigned subtraction below would turn it
    // into a huge room.
    if (!found || description == nullptr || size <= 0) {
        console_.Event("? lookup " + PrintableHostText(asked) + ": " +
                       (note.empty() ? "no description" : note));
        return 1;
    }
    const std::string answer = ToHostText(answerUtf8);
    // One byte is kept for the terminator. With size 8 and UTF-8 host text, "Müller AG" (10 bytes)
    // has room for 7, so "Müller" is copied, the null goes to index 7 and the note says "cut to 7
    // bytes".
    const std::size_t length = FitHostText(answer, static_cast<std::size_t>(size) - 1);
    std::memcpy(description, answer.data(), length);
    description[length] = '\0';
    std::string shown = "? lookup " + PrintableHostText(asked) + " -> " +
                        PrintableHostText(answer.substr(0, length));
    if (length < answer.size()) {
        note += (note.empty() ? "cut to " : ", cut to ") + std::to_string(length) + " bytes";
    }
    console_.Event(note.empty() ? shown : shown + " (" + note + ")");
    return 0;
}

}  // namespace tolvane::host
