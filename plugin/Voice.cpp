#include "Voice.h"

#include <mutex>

#include "HostCallbacks.h"

namespace tolvane {
namespace {

std::mutex g_voiceLock;
edge::Voice *g_voice = nullptr;  // guarded by g_voiceLock

}  // namespace

// The host's log callback is called outside the lock: a host that logs from
// inside it into another entry point must not deadlock.

int32_t CreateHeldVoice()
{
    bool created = false;
    {
        std::lock_guard<std::mutex> hold(g_voiceLock);
        if (g_voice != nullptr) {
            return 0;  // keep the voice already held: no second voice
        }
        edge::Voice *voice = nullptr;
        if (edge::CreateVoice(&voice) == 0 && voice != nullptr) {
            g_voice = voice;
            created = true;
        }
    }
    if (created) {
        LogToHost("Tolvane: Voice created.\n");
        return 0;
    }
    LogToHost("Tolvane: Couldn't create voice.\n");
    return 1;
}

int32_t ReleaseHeldVoice()
{
    edge::Voice *released = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_voiceLock);
        released = g_voice;
        g_voice = nullptr;
        if (released != nullptr) {
            edge::ReleaseVoice(released);
        }
    }
    if (released != nullptr) {
        LogToHost("Tolvane: Voice released.");
    }
    return 0;
}

bool VoiceHeld()
{
    std::lock_guard<std::mutex> hold(g_voiceLock);
    return g_voice != nullptr;
}

SpeakOutcome SpeakWithHeldVoice(const char16_t *text)
{
    SpeakOutcome outcome;
    std::lock_guard<std::mutex> hold(g_voiceLock);
    if (g_voice == nullptr) {
        return outcome;
    }
    outcome.hadVoice = true;
    outcome.result = edge::Speak(g_voice, text);
    if (outcome.result != 0) {
        outcome.givenUp = g_voice;
        g_voice = nullptr;
    }
    return outcome;
}

}  // namespace tolvane
