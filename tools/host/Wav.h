// How much speech a WAV file of 16-bit PCM holds.
#pragma once

#include <string>

namespace tolvane::host {

struct WavSummary {
    double audioSeconds = 0;   // length of the audio
    double speechSeconds = 0;  // the part of it that is not silence
};

// Reads a 16-bit PCM WAV file.  Speech is counted in 10 ms frames whose peak
// stands out of silence.  False with a reason in `error`.
bool SummariseWav(const std::string &path, WavSummary &summary, std::string &error);

}  // namespace tolvane::host
