// The speech on the default sound device, through pcaudiolib (the audio
// library the engine itself plays through).  The device is opened for one
// utterance only, so the host has it to itself between announcements; each
// buffer is written as it comes, and the device's own buffer paces the writes.
#include <dlfcn.h>
#include <espeak-ng/espeak_ng.h>
#include <pcaudiolib/audio.h>

#include <cerrno>
#include <cstdarg>
#include <memory>

#include "SpeechOutput.h"

namespace tolvane::edge::posix {
namespace {

// No sound device could be opened (the engine's own code for it, 0x100005FF).
constexpr int32_t kNoSoundDevice = ENS_AUDIO_ERROR;
// The sound device opened but failed while playing.
constexpr int32_t kSoundDeviceFailed = EIO;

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

constexpr audio_object_format kNativeSamples =
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    AUDIO_OBJECT_FORMAT_S16BE;
#else
    AUDIO_OBJECT_FORMAT_S16LE;
#endif

// One utterance on the default device, opened for it and closed with it.
// Lives on the speaking thread only, as the quiet handler it keeps: the
// handler is in place from the device's opening to its closing.
class SoundDevice final : public SpeechOutput {
public:
    SoundDevice() = default;
    ~SoundDevice() override
    {
        if (open_) {
            audio_object_close(device_.get());
        }
    }
    SoundDevice(const SoundDevice &) = delete;
    SoundDevice &operator=(const SoundDevice &) = delete;

    bool Open(uint32_t rate)
    {
        device_.reset(create_audio_device_object(nullptr, "Tolvane", "Incoming call"));
        open_ =
            device_ != nullptr && audio_object_open(device_.get(), kNativeSamples, rate, 1) == 0;
        return open_;
    }

    int32_t Take(const short *samples, std::size_t count) override
    {
        failed_ = audio_object_write(device_.get(), samples, count * sizeof(short)) != 0;
        return failed_ ? kSoundDeviceFailed : 0;
    }
    int32_t Close() override { return 0; }
    int32_t WaitUntilHeard() override
    {
        return !failed_ && audio_object_drain(device_.get()) == 0 ? 0 : kSoundDeviceFailed;
    }

private:
    QuietSoundLibrary quiet_;  // first made, last gone
    DeviceObject device_;
    bool open_ = false;
    bool failed_ = false;  // a write failed: nothing more is played
};

}  // namespace

std::unique_ptr<SpeechOutput> OpenSoundDevice(uint32_t rate, int32_t &error)
{
    auto device = std::make_unique<SoundDevice>();
    if (!device->Open(rate)) {
        error = kNoSoundDevice;
        return nullptr;
    }
    error = 0;
    return device;
}

}  // namespace tolvane::edge::posix
