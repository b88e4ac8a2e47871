// What a WAV file of 16-bit PCM holds: its length, the speech in it and the
// announcements it is made of.
#pragma once

#include <string>

namespace tolvane::host {

struct WavSummary {
    double audioSeconds = 0;   // length of the audio
    double speechSeconds = 0;  // the part of it that is not silence
    // Stretches of speech separated by at least kAnnouncementGap of silence.
    int announcements = 0;
};

// The silence that separates two announcements.  The ring worker pauses
// 100 ms between utterances; the voice's own pauses between words are
// shorter, but punctuation in a caller's name makes it pause as long, and
// such a name then counts as more than one announcement.
constexpr double kAnnouncementGap = 0.08;

// Reads a 16-bit PCM WAV file.  Speech is counted in 10 ms frames whose peak
// stands out of silence.  False with a reason in `error`, also for a file
// whose header claims more audio than it holds.
bool SummariseWav(const std::string &path, WavSummary &summary, std::string &error);

}  // namespace tolvane::host
