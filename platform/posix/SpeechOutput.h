// Where the POSIX voice's samples go while an utterance is synthesised: the
// sound device or the speech file.  The voice hands each buffer over as the
// engine makes it; the output passes it on at the pace a listener would hear
// it, and reports when the utterance has been heard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tolvane::edge::posix {

class SpeechOutput {
public:
    virtual ~SpeechOutput() = default;

    // The next samples of the utterance, 16-bit mono at the output's rate;
    // 0, or the failure's code (nothing more is taken then).  Called with the
    // engine mid-sentence: it returns once the samples are on their way (a
    // device may make it wait for room), or kept to go out as they play.
    virtual int32_t Take(const short *samples, std::size_t count) = 0;
    // After the last samples: 0, or the failure's code.  The engine is done
    // with the utterance; the output is not touched by it again.
    virtual int32_t Close() = 0;
    // Passes on what was kept, at the pace it plays, and returns once the
    // utterance has been heard: 0, or the failure's code.  Called after
    // Close, outside the engine lock.
    virtual int32_t WaitUntilHeard() = 0;
};

// The default sound device, opened for this utterance only; null with the
// voice's "no sound device" code in `error` when none opens.
std::unique_ptr<SpeechOutput> OpenSoundDevice(uint32_t rate, int32_t &error);

// The WAV file `path`, appended to; null with the errno in `error` when it
// cannot be opened or is not a WAV of this voice's layout at `rate`.
std::unique_ptr<SpeechOutput> OpenSpeechFile(const std::string &path, uint32_t rate,
                                             int32_t &error);
// Closes the speech file an utterance has kept open for the next one.
void ForgetSpeechFile();

}  // namespace tolvane::edge::posix
