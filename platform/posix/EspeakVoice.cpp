// The POSIX speech voice, built on the espeak-ng engine.
//
// Speech goes to the default sound device, or, when TOLVANE_SPEECH_FILE names
// a path at the time the voice is created, into that WAV file: each utterance
// is appended and the file is a complete WAV after every utterance.
//
// The engine keeps process-wide state, so one lock serialises every use of it.
// Text is handed over as plain text: no markup or phoneme input is enabled,
// so a caller's name is always spoken, never interpreted.
#include <espeak-ng/espeak_ng.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Edge.h"

namespace tolvane::edge {

struct Voice {
    std::string wavPath;         // empty: the sound device
    std::vector<short> samples;  // the current utterance, in file mode
};

namespace {

std::mutex g_engineLock;
Voice *g_current = nullptr;  // guarded by g_engineLock
bool g_engineReady = false;  // guarded by g_engineLock

constexpr int32_t kFailed = ENS_GROUP_ESPEAK_NG | 0xFF;

int CollectSamples(short *wav, int count, espeak_EVENT * /*events*/)
{
    if (wav != nullptr && count > 0 && g_current != nullptr) {
        g_current->samples.insert(g_current->samples.end(), wav, wav + count);
    }
    return 0;  // go on synthesising
}

void PutLe(unsigned char *at, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        at[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

constexpr long kHeaderSize = 44;

void MakeHeader(unsigned char (&header)[kHeaderSize], uint32_t rate, uint32_t dataBytes)
{
    std::memcpy(header, "RIFF", 4);
    PutLe(header + 4, 36 + dataBytes, 4);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    PutLe(header + 16, 16, 4);        // fmt chunk size
    PutLe(header + 20, 1, 2);         // PCM
    PutLe(header + 22, 1, 2);         // mono
    PutLe(header + 24, rate, 4);      // sample rate
    PutLe(header + 28, rate * 2, 4);  // byte rate
    PutLe(header + 32, 2, 2);         // block align
    PutLe(header + 34, 16, 2);        // bits per sample
    std::memcpy(header + 36, "data", 4);
    PutLe(header + 40, dataBytes, 4);
}

// True when `header` is a WAV of the layout this voice writes, at `rate`.
bool IsOurLayout(const unsigned char (&header)[kHeaderSize], uint32_t rate)
{
    unsigned char expected[kHeaderSize];
    MakeHeader(expected, rate, 0);
    return std::memcmp(header, expected, 4) == 0 && std::memcmp(header + 8, expected + 8, 32) == 0;
}

// Appends the samples to the WAV file, creating it when it is missing or
// empty.  An existing file of another layout is left untouched.
int32_t AppendToWav(const std::string &path, const std::vector<short> &samples, uint32_t rate)
{
    FILE *file = std::fopen(path.c_str(), "r+b");
    if (file == nullptr && errno == ENOENT) {
        file = std::fopen(path.c_str(), "w+b");
    }
    if (file == nullptr) {
        return errno != 0 ? errno : EIO;
    }
    int32_t result = 0;
    unsigned char header[kHeaderSize];
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    uint32_t dataBytes = 0;
    if (size > 0) {
        std::fseek(file, 0, SEEK_SET);
        if (size < kHeaderSize || std::fread(header, 1, kHeaderSize, file) != kHeaderSize ||
            !IsOurLayout(header, rate)) {
            std::fclose(file);
            return EINVAL;
        }
        dataBytes = static_cast<uint32_t>(size - kHeaderSize) & ~1u;
    }
    std::vector<unsigned char> pcm(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        PutLe(&pcm[2 * i], static_cast<uint16_t>(samples[i]), 2);
    }
    std::fseek(file, kHeaderSize + static_cast<long>(dataBytes), SEEK_SET);
    if (!pcm.empty() && std::fwrite(pcm.data(), 1, pcm.size(), file) != pcm.size()) {
        result = errno != 0 ? errno : EIO;
    }
    dataBytes += static_cast<uint32_t>(pcm.size());
    MakeHeader(header, rate, dataBytes);
    std::fseek(file, 0, SEEK_SET);
    if (std::fwrite(header, 1, kHeaderSize, file) != kHeaderSize && result == 0) {
        result = errno != 0 ? errno : EIO;
    }
    if (std::fclose(file) != 0 && result == 0) {
        result = errno != 0 ? errno : EIO;
    }
    return result;
}

std::wstring ToWide(const char16_t *text)
{
    std::wstring wide;
    for (const char16_t *p = text; *p != 0; ++p) {
        char32_t unit = *p;
        if (unit >= 0xD800 && unit <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        }
        wide.push_back(static_cast<wchar_t>(unit));
    }
    return wide;
}

// When the sound device fails, what was synthesised stays queued in the
// engine and would be heard at the start of the next utterance, whichever
// voice speaks it.  An empty synthesis without the device lets it run out
// unheard; the device mode is then set again.  Called under g_engineLock.
void DrainFailedUtterance()
{
    espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr);
    const wchar_t nothing[] = L"";
    espeak_ng_Synthesize(nothing, sizeof nothing, 0, POS_CHARACTER, 0, espeakCHARS_WCHAR, nullptr,
                         nullptr);
    espeak_ng_Synchronize();
    espeak_ng_InitializeOutput(
        espeak_ng_OUTPUT_MODE(ENOUTPUT_MODE_SYNCHRONOUS | ENOUTPUT_MODE_SPEAK_AUDIO), 0, nullptr);
    if (g_current != nullptr) {
        g_current->samples.clear();
    }
}

}  // namespace

int32_t CreateVoice(Voice **out) noexcept
{
    *out = nullptr;
    std::lock_guard<std::mutex> hold(g_engineLock);
    if (g_current != nullptr) {
        return EBUSY;  // the engine serves one voice at a time
    }
    Voice *voice = new (std::nothrow) Voice;
    if (voice == nullptr) {
        return ENOMEM;
    }
    const char *path = std::getenv("TOLVANE_SPEECH_FILE");
    if (path != nullptr && *path != '\0') {
        voice->wavPath = path;
    }
    // The engine is initialised once per process and never terminated: after
    // espeak_ng_Terminate the library cannot be initialised again (its
    // synthesis thread state is left behind, and the next Terminate or
    // Synthesize blocks forever), so a Connect after a Disconnect would hang.
    espeak_ng_STATUS status = ENS_OK;
    if (!g_engineReady) {
        espeak_ng_InitializePath(nullptr);
        status = espeak_ng_Initialize(nullptr);
        g_engineReady = status == ENS_OK;
    }
    if (status == ENS_OK) {
        // Each voice chooses its own output: the sound device or the file.
        const auto mode =
            voice->wavPath.empty()
                ? espeak_ng_OUTPUT_MODE(ENOUTPUT_MODE_SYNCHRONOUS | ENOUTPUT_MODE_SPEAK_AUDIO)
                : ENOUTPUT_MODE_SYNCHRONOUS;
        status = espeak_ng_InitializeOutput(mode, 0, nullptr);
        if (status == ENS_OK) {
            status = espeak_ng_SetVoiceByName("en");
        }
    }
    if (status != ENS_OK) {
        delete voice;
        return status;
    }
    espeak_SetSynthCallback(&CollectSamples);
    g_current = voice;
    *out = voice;
    return 0;
}

int32_t Speak(Voice *voice, const char16_t *text) noexcept
{
    std::lock_guard<std::mutex> hold(g_engineLock);
    if (voice == nullptr || voice != g_current) {
        return ENS_NOT_INITIALIZED;
    }
    try {
        const std::wstring wide = ToWide(text);
        voice->samples.clear();
        espeak_ng_STATUS status =
            espeak_ng_Synthesize(wide.c_str(), (wide.size() + 1) * sizeof(wchar_t), 0,
                                 POS_CHARACTER, 0, espeakCHARS_WCHAR, nullptr, nullptr);
        // Synchronize also hands back, and clears, an error the engine kept
        // from the synthesis (an audio device that failed to open).  It is
        // called on every path: an error left behind would fail the next
        // voice's first utterance.
        const espeak_ng_STATUS pending = espeak_ng_Synchronize();
        if (status == ENS_OK) {
            status = pending;
        }
        if (status != ENS_OK) {
            if (voice->wavPath.empty()) {
                DrainFailedUtterance();
            }
            return status;
        }
        if (voice->wavPath.empty()) {
            return 0;
        }
        if (voice->samples.empty()) {
            return kFailed;  // nothing was synthesised
        }
        return AppendToWav(voice->wavPath, voice->samples,
                           static_cast<uint32_t>(espeak_ng_GetSampleRate()));
    } catch (...) {
        return ENOMEM;
    }
}

void ReleaseVoice(Voice *voice) noexcept
{
    std::lock_guard<std::mutex> hold(g_engineLock);
    if (voice != nullptr && voice == g_current) {
        // The engine stays initialised for the next voice (see CreateVoice).
        g_current = nullptr;
        delete voice;
    }
}

}  // namespace tolvane::edge
