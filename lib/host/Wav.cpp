/*
 * Reads a whole WAV file into memory, walks its chunks and measures the speech in the first data
 * chunk. The format chunk has to come before the data chunk, because its rate and channel count
 * set the size of frames and windows. The audio is then judged window by window as loud or silent,
 * and a long enough silence ends an announcement. The summary is written only on success.
 */
#include "Wav.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tolvane::host {
namespace {

// Reads a little-endian number of up to 4 bytes, starting from the last byte: 44 AC 00 00 becomes
// 0xAC44, which is 44100.
uint32_t Le(const unsigned char *at, int bytes)
{
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = (value << 8) | at[i];
    }
    return value;
}

// A peak below this (about -42 dBFS) counts as silence.
constexpr int kSilence = 256;

}  // namespace

bool SummariseWav(const std::string &path, WavSummary &summary, std::string &error)
{
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    std::vector<unsigned char> data;
    unsigned char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        data.insert(data.end(), buffer, buffer + got);
    }
    std::fclose(file);
    if (data.empty()) {
        error = "the file is empty";
        return false;
    }
    if (data.size() < 12 || std::memcmp(data.data(), "RIFF", 4) != 0 ||
        std::memcmp(data.data() + 8, "WAVE", 4) != 0) {
        error = "not a WAV file";
        return false;
    }
    uint32_t rate = 0;
    uint32_t channels = 0;
    bool pcm16 = false;
    std::size_t at = 12;
    while (at + 8 <= data.size()) {
        const uint32_t size = Le(&data[at + 4], 4);
        const std::size_t body = at + 8;
        const std::size_t available = data.size() - body;
        // Clamped to what the file holds, so that reads of the chunk's body stay inside the
        // buffer.
        const std::size_t length = size < available ? size : available;
        // The last field read, the bits per sample, ends at byte 16 of the body.
        if (std::memcmp(&data[at], "fmt ", 4) == 0 && length >= 16) {
            pcm16 = Le(&data[body], 2) == 1 && Le(&data[body + 14], 2) == 16;
            channels = Le(&data[body + 2], 2);
            rate = Le(&data[body + 4], 4);
        } else if (std::memcmp(&data[at], "data", 4) == 0) {
            if (!pcm16 || rate == 0 || channels == 0) {
                error = "not 16-bit PCM audio";
                return false;
            }
            if (size > available) {
                error = "its header claims " + std::to_string(size) +
                        " bytes of audio, the file holds " + std::to_string(available);
                return false;
            }
            // A sample takes 2 bytes, and an incomplete last frame is dropped: 10 bytes of stereo
            // make 2 frames.
            const std::size_t frames = length / (2 * channels);
            // At 8000 Hz a window is 80 frames and the gap 640. Below 100 Hz the division gives 0,
            // and a window of 0 would keep the loop from advancing.
            const std::size_t window = rate / 100 > 0 ? rate / 100 : 1;
            const auto gap = static_cast<std::size_t>(kAnnouncementGap * rate);
            std::size_t loud = 0;
            std::size_t quiet = 0;  // frames of silence since the last speech
            bool speaking = false;  // within an announcement
            int announcements = 0;
            for (std::size_t first = 0; first < frames; first += window) {
                const std::size_t last = first + window < frames ? first + window : frames;
                int peak = 0;
                for (std::size_t i = first * channels; i < last * channels; ++i) {
                    const auto sample = static_cast<int16_t>(Le(&data[body + 2 * i], 2));
                    // Taken as an int, since the magnitude of -32768 does not fit in 16 bits.
                    const int magnitude = std::abs(static_cast<int>(sample));
                    peak = magnitude > peak ? magnitude : peak;
                }
                if (peak >= kSilence) {
                    loud += last - first;
                    if (!speaking) {
                        ++announcements;
                        speaking = true;
                    }
                    quiet = 0;
                } else {
                    quiet += last - first;
                    // At 8000 Hz the eighth silent window in a row brings quiet to 640 and ends
                    // the announcement, so the next loud window counts a new one. After seven, at
                    // 560, the speech goes on as the same one.
                    speaking = speaking && quiet < gap;
                }
            }
            summary.announcements = announcements;
            summary.audioSeconds = static_cast<double>(frames) / rate;
            summary.speechSeconds = static_cast<double>(loud) / rate;
            return true;
        }
        // The chunk reaches the end of the file, so no other follows; stopping here also keeps the
        // sum below from overflowing.
        if (size >= available) {
            break;
        }
        // Chunks are padded to an even length: a size of 5 moves on by 6 bytes.
        at = body + size + (size & 1);
    }
    error = "no audio data in the file";
    return false;
}

}  // namespace tolvane::host
