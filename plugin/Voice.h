// The speech voice held between Connect and Disconnect.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Edge.h"

namespace tolvane {

struct VoiceRelease {
    void operator()(edge::Voice *voice) const noexcept { edge::ReleaseVoice(voice); }
};
// Sole owner of a voice: releases it when reset or destroyed.
using OwnedVoice = std::unique_ptr<edge::Voice, VoiceRelease>;

// Creates the voice unless one is held.  0 when a voice is held afterwards,
// 1 when creation failed.  Logs the outcome of a creation.
int32_t CreateHeldVoice();
// Releases the held voice, if any, with its log line.  Always 0.
int32_t ReleaseHeldVoice();

bool VoiceHeld();

struct SpeakOutcome {
    bool hadVoice = false;  // false: no voice was held, nothing was spoken
    int32_t result = 0;     // the voice's result when it had one
    // On a failure result the voice is taken out of the holder and handed
    // here; the caller reports the failure and then releases it.
    OwnedVoice givenUp;
};

// Speaks with the held voice; Disconnect waits while an utterance runs, so a
// released voice is never spoken with.
SpeakOutcome SpeakWithHeldVoice(const char16_t *text);

}  // namespace tolvane
