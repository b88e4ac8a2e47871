#include "Voice.h"

#include <mutex>

#include "HostCallbacks.h"
#include "Lasting.h"
#include "tolvane/LogTexts.h"

namespace tolvane {
namespace {

struct Holder {
    std::mutex lock;
    OwnedVoice voice;  // guarded by lock

    // Unloading the module does not release a voice the host left
    // connected.
    ~Holder() { voice.release(); }
};

Lasting<Holder> g_held;

Holder &Held()
{
    return *g_held;
}

}  // namespace

// The host's log callback is called outside the lock: a host that logs from
// inside it into another entry point must not deadlock.

int32_t CreateHeldVoice()
{
    bool created = false;
    {
        std::lock_guard<std::mutex> hold(Held().lock);
        if (Held().voice) {
            return 0;  // keep the voice already held: no second voice
        }
        edge::Voice *voice = nullptr;
        if (edge::CreateVoice(&voice) == 0 && voice != nullptr) {
            Held().voice.reset(voice);
            created = true;
        }
    }
    if (created) {
        LogToHost(log_text::kVoiceCreated);
        return 0;
    }
    LogToHost(log_text::kVoiceNotCreated);
    return 1;
}

int32_t ReleaseHeldVoice()
{
    bool released = false;
    {
        std::lock_guard<std::mutex> hold(Held().lock);
        released = Held().voice != nullptr;
        Held().voice.reset();
    }
    if (released) {
        LogToHost(log_text::kVoiceReleased);
    }
    return 0;
}

bool VoiceHeld()
{
    std::lock_guard<std::mutex> hold(Held().lock);
    return Held().voice != nullptr;
}

SpeakOutcome SpeakWithHeldVoice(const char16_t *text)
{
    SpeakOutcome outcome;
    std::lock_guard<std::mutex> hold(Held().lock);
    if (!Held().voice) {
        return outcome;
    }
    outcome.hadVoice = true;
    outcome.result = edge::Speak(Held().voice.get(), text);
    if (outcome.result != 0) {
        outcome.givenUp = std::move(Held().voice);
    }
    return outcome;
}

}  // namespace tolvane
