// The POSIX speech voice, built on the espeak-ng engine.
//
// The engine only synthesises: its samples come back through the synthesis
// callback, and this file plays them on the default sound device (through
// pcaudiolib, the audio library the engine itself plays through) or, when
// TOLVANE_SPEECH_FILE names a path at the time the voice is created, writes
// them into that WAV file.  The engine's own audio output is not used: when no
// device opens it prints "error: ..." on stderr, and the plug-in writes
// nothing to the host's console.
//
// Either way Speak returns when the utterance has been heard.  On the sound
// device that is when the device has played it.  Into the file it is paced to
// real time: Speak returns once the utterance's length has passed since it
// was ready, and the time the file was quiet since the previous utterance is
// written as silence before the next one.  The file is thus what a listener
// at the device would have heard, pauses included (see AppendToWav), and the
// ring worker announces as often as it would aloud.  The pacing waits outside
// the engine lock, holds no synchronisation object, and is no longer than the
// utterance; a stop (Ring(0)) waits for the rest of the utterance, as it does
// on a device.
//
// The engine keeps process-wide state, so one lock serialises every use of it.
// Text is handed over as plain text: no markup or phoneme input is enabled,
// so a caller's name is always spoken, never interpreted.
#include <dlfcn.h>
#include <espeak-ng/espeak_ng.h>
#include <fcntl.h>
#include <pcaudiolib/audio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Edge.h"

namespace tolvane::edge {

struct Voice {
    std::string wavPath;         // empty: the sound device
    std::vector<short> samples;  // the current utterance
    bool outOfMemory = false;    // the utterance did not fit in memory
};

namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_engineLock;
Voice *g_current = nullptr;  // guarded by g_engineLock
bool g_engineReady = false;  // guarded by g_engineLock

constexpr int32_t kFailed = ENS_GROUP_ESPEAK_NG | 0xFF;
// No sound device could be opened (the engine's own code for it, 0x100005FF).
constexpr int32_t kNoSoundDevice = ENS_AUDIO_ERROR;
// The sound device opened but failed while playing.
constexpr int32_t kSoundDeviceFailed = EIO;

// A quiet stretch longer than this between two utterances in the speech file
// (between separate rings, or a host slow to describe the caller) is written
// as this long: the file keeps the break audible without minutes of nothing.
constexpr std::chrono::milliseconds kLongestSilence{2000};

// The speech file as the last utterance left it, so that the next one knows
// how long the file was quiet.  Trivially destructible: a worker may still be
// speaking while the process exits.  Guarded by g_engineLock.
struct LastUtterance {
    bool written = false;
    dev_t device = 0;
    ino_t inode = 0;
    long fileSize = 0;
    Clock::time_point end;  // when it finished playing
};
LastUtterance g_last;

int CollectSamples(short *wav, int count, espeak_EVENT * /*events*/)
{
    if (wav != nullptr && count > 0 && g_current != nullptr) {
        try {
            g_current->samples.insert(g_current->samples.end(), wav, wav + count);
        } catch (...) {
            g_current->outOfMemory = true;  // no exception into the engine
            return 1;                       // stop synthesising
        }
    }
    return 0;  // go on synthesising
}

// --- The sound device ---------------------------------------------------------

// ALSA's thread-local error handler, found at run time: libasound is loaded
// with pcaudiolib when the build has ALSA, and the plug-in needs nothing of it
// but this.
using AlsaErrorHandler = void (*)(const char *file, int line, const char *function, int error,
                                  const char *format, va_list arguments);
using SetAlsaErrorHandler = AlsaErrorHandler (*)(AlsaErrorHandler handler);

SetAlsaErrorHandler AlsaLocalErrorHandlerSetter()
{
    static const SetAlsaErrorHandler setter = []() -> SetAlsaErrorHandler {
        // The handle is kept: the library stays loaded as long as this module.
        void *alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_NOLOAD);
        return alsa == nullptr
                   ? nullptr
                   : reinterpret_cast<SetAlsaErrorHandler>(dlsym(alsa, "snd_lib_error_set_local"));
    }();
    return setter;
}

void DiscardAlsaError(const char *, int, const char *, int, const char *, va_list) {}

// While it lives, the sound library's complaints on this thread go nowhere.
// Without a device ALSA prints its configuration errors ("cannot find card
// '0'") on stderr unless a handler takes them; the thread-local handler takes
// only the messages of this thread's calls, so the host's own use of ALSA,
// and a global handler it may have set, are left alone.  fd 2 is never
// touched: it is the host's.
class QuietSoundLibrary {
public:
    QuietSoundLibrary() : setter_(AlsaLocalErrorHandlerSetter())
    {
        if (setter_ != nullptr) {
            previous_ = setter_(&DiscardAlsaError);
        }
    }
    ~QuietSoundLibrary()
    {
        if (setter_ != nullptr) {
            setter_(previous_);
        }
    }
    QuietSoundLibrary(const QuietSoundLibrary &) = delete;
    QuietSoundLibrary &operator=(const QuietSoundLibrary &) = delete;

private:
    SetAlsaErrorHandler setter_;
    AlsaErrorHandler previous_ = nullptr;
};

struct DestroyDevice {
    void operator()(audio_object *device) const { audio_object_destroy(device); }
};
using DeviceObject = std::unique_ptr<audio_object, DestroyDevice>;

// Closes an opened device.
class OpenDevice {
public:
    explicit OpenDevice(audio_object *device) : device_(device) {}
    ~OpenDevice() { audio_object_close(device_); }
    OpenDevice(const OpenDevice &) = delete;
    OpenDevice &operator=(const OpenDevice &) = delete;

private:
    audio_object *device_;
};

constexpr audio_object_format kNativeSamples =
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    AUDIO_OBJECT_FORMAT_S16BE;
#else
    AUDIO_OBJECT_FORMAT_S16LE;
#endif

// Plays the samples on the default sound device and returns when they have
// been played.  The device is opened for the utterance only, so the host has
// it to itself between announcements.
int32_t PlayOnSoundDevice(const std::vector<short> &samples, uint32_t rate)
{
    QuietSoundLibrary quiet;
    DeviceObject device(create_audio_device_object(nullptr, "Tolvane", "Incoming call"));
    if (device == nullptr || audio_object_open(device.get(), kNativeSamples, rate, 1) != 0) {
        return kNoSoundDevice;
    }
    OpenDevice open(device.get());
    if (audio_object_write(device.get(), samples.data(), samples.size() * sizeof(short)) != 0 ||
        audio_object_drain(device.get()) != 0) {
        return kSoundDeviceFailed;
    }
    return 0;
}

// --- The speech file ----------------------------------------------------------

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

// The number of silent samples to write before an utterance ready at `ready`
// into the file `info` describes: the time since the previous utterance into
// this same file finished playing, at most kLongestSilence.  Within a ring
// that is the worker's pause (with the host's lookup and the synthesis);
// between rings, and between voices of this process, the time the phone was
// quiet, up to that bound.  A file the previous utterance did not leave as it
// is now (another file, replaced, truncated or written by someone else) gets
// no silence: what it holds is not this voice's recording.
std::size_t SilenceBefore(const struct stat &info, Clock::time_point ready, uint32_t rate)
{
    if (!g_last.written || info.st_dev != g_last.device || info.st_ino != g_last.inode ||
        info.st_size != g_last.fileSize || ready <= g_last.end) {
        return 0;
    }
    const auto quiet = std::min<Clock::duration>(ready - g_last.end, kLongestSilence);
    return static_cast<std::size_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(quiet).count() * rate / 1000000);
}

// Writes `size` bytes at `offset`; how many were written (all of them, or
// those before the failure, whose errno is in `error`).
std::size_t WriteAt(int fd, const unsigned char *data, std::size_t size, off_t offset, int &error)
{
    std::size_t written = 0;
    error = 0;
    while (written < size) {
        const ssize_t n =
            pwrite(fd, data + written, size - written, offset + static_cast<off_t>(written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = n < 0 && errno != 0 ? errno : EIO;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    return written;
}

// Closes a descriptor.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Appends the silence since the previous utterance and then the samples to
// the WAV file, creating it when it is missing or empty; the file is a
// complete WAV afterwards, whose header counts exactly the samples in it,
// also when a write fails part of the way (a full disk): the samples that
// were written are kept and counted, a sample cut in two is dropped, and
// the failure's errno is returned.  An existing file of another layout is
// left untouched.  `ready` is when the utterance was ready to play; `end`
// is set to when it finishes.
int32_t AppendToWav(const std::string &path, const std::vector<short> &samples, uint32_t rate,
                    Clock::time_point ready, Clock::time_point &end)
{
    const FileDescriptor file(
        open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (file.get() < 0) {
        return errno != 0 ? errno : EIO;
    }
    struct stat info;
    if (fstat(file.get(), &info) != 0) {
        return errno != 0 ? errno : EIO;
    }
    if (!S_ISREG(info.st_mode)) {
        return EINVAL;
    }
    unsigned char header[kHeaderSize];
    uint64_t dataBytes = 0;
    int error = 0;
    if (info.st_size > 0) {
        if (info.st_size < kHeaderSize ||
            pread(file.get(), header, kHeaderSize, 0) != kHeaderSize ||
            !IsOurLayout(header, rate)) {
            return EINVAL;
        }
        dataBytes = static_cast<uint64_t>(info.st_size - kHeaderSize) & ~uint64_t{1};
    } else {
        // An empty header first: whatever fails later, the file is a WAV.
        MakeHeader(header, rate, 0);
        if (WriteAt(file.get(), header, kHeaderSize, 0, error) != kHeaderSize) {
            const int emptied = ftruncate(file.get(), 0);  // nothing but what it held
            static_cast<void>(emptied);
            return error;
        }
    }
    const std::size_t silence = SilenceBefore(info, ready, rate);
    const std::size_t bytes = (silence + samples.size()) * 2;
    if (dataBytes + bytes > UINT32_MAX - 36) {
        return EFBIG;  // a WAV holds at most 4 GiB of samples
    }
    std::vector<unsigned char> pcm(bytes, 0);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        PutLe(&pcm[2 * (silence + i)], static_cast<uint16_t>(samples[i]), 2);
    }
    const off_t dataStart = kHeaderSize + static_cast<off_t>(dataBytes);
    const std::size_t written = WriteAt(file.get(), pcm.data(), pcm.size(), dataStart, error);
    int32_t result = error;
    // Whole samples only: a byte of a sample cut in two is taken off again.
    dataBytes += written & ~std::size_t{1};
    const off_t fileSize = kHeaderSize + static_cast<off_t>(dataBytes);
    if ((written & 1) != 0 && ftruncate(file.get(), fileSize) != 0 && result == 0) {
        result = errno != 0 ? errno : EIO;
    }
    MakeHeader(header, rate, static_cast<uint32_t>(dataBytes));
    if (WriteAt(file.get(), header, kHeaderSize, 0, error) != kHeaderSize && result == 0) {
        result = error;
    }
    g_last.written = result == 0;
    if (result == 0) {
        end = ready + std::chrono::duration_cast<Clock::duration>(
                          std::chrono::microseconds(samples.size() * 1000000 / rate));
        g_last.device = info.st_dev;
        g_last.inode = info.st_ino;
        g_last.fileSize = static_cast<long>(fileSize);
        g_last.end = end;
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
    // It synthesises into the callback only, whichever output the voice has.
    espeak_ng_STATUS status = ENS_OK;
    if (!g_engineReady) {
        espeak_ng_InitializePath(nullptr);
        status = espeak_ng_Initialize(nullptr);
        if (status == ENS_OK) {
            status = espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr);
        }
        g_engineReady = status == ENS_OK;
    }
    if (status == ENS_OK) {
        status = espeak_ng_SetVoiceByName("en");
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
    try {
        std::unique_lock<std::mutex> hold(g_engineLock);
        if (voice == nullptr || voice != g_current) {
            return ENS_NOT_INITIALIZED;
        }
        const std::wstring wide = ToWide(text);
        voice->samples.clear();
        voice->outOfMemory = false;
        espeak_ng_STATUS status =
            espeak_ng_Synthesize(wide.c_str(), (wide.size() + 1) * sizeof(wchar_t), 0,
                                 POS_CHARACTER, 0, espeakCHARS_WCHAR, nullptr, nullptr);
        // Synchronize also hands back, and clears, an error the engine kept
        // from the synthesis.  It is called on every path: an error left
        // behind would fail the next voice's first utterance.
        const espeak_ng_STATUS pending = espeak_ng_Synchronize();
        if (status == ENS_OK) {
            status = pending;
        }
        if (status != ENS_OK) {
            return status;
        }
        if (voice->outOfMemory) {
            return ENOMEM;
        }
        if (voice->samples.empty()) {
            return kFailed;  // nothing was synthesised
        }
        const auto rate = static_cast<uint32_t>(espeak_ng_GetSampleRate());
        if (voice->wavPath.empty()) {
            // Played outside the lock, with the samples taken out of the
            // voice: the engine is free meanwhile and the voice is not
            // touched again.
            const std::vector<short> samples = std::move(voice->samples);
            hold.unlock();
            return PlayOnSoundDevice(samples, rate);
        }
        Clock::time_point end;
        const int32_t result = AppendToWav(voice->wavPath, voice->samples, rate, Clock::now(), end);
        hold.unlock();
        if (result == 0) {
            std::this_thread::sleep_until(end);  // as long as it would play
        }
        return result;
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
