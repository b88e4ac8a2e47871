// The speech written into a WAV file as a listener at the sound device would
// have heard it.  The utterance starts when its first samples come, and they
// are written at once; the later ones are gathered into stretches of
// kStretch and each stretch is written just before a listener would hear its
// first sample, so the file grows at the pace the speech plays, and the
// utterance has been heard when its own length has passed since it started.
// The time the file was quiet since the previous utterance is put in as
// silence before the next one (see SilenceBefore), so the file holds the
// pauses a listener would have heard too; it is left as a hole, which reads
// as zeros, so the first samples go out without the silence being written.
// The file stays open from one utterance to the next while it is left as the
// last one left it, so an utterance starts without opening it again.
//
// After every write the header counts exactly the samples in the file, also
// when a write fails part of the way (a full disk): the samples that were
// written are kept and counted, a sample cut in two is dropped, and the
// failure's errno is returned.  An existing file of another layout is left
// untouched.
//
// The path is opened without following a symbolic link (the voice never
// makes one, and a link put at the path would send the speech, and a new
// file, wherever it points), and only a regular file is written: anything
// else fails the utterance, with ELOOP for a link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "SpeechOutput.h"

namespace tolvane::edge::posix {
namespace {

using Clock = std::chrono::steady_clock;

// A quiet stretch longer than this between two utterances in the speech file
// (between separate rings, or a host slow to describe the caller) is written
// as this long: the file keeps the break audible without minutes of nothing.
constexpr std::chrono::milliseconds kLongestSilence{2000};
// How much speech one write takes: one write a second, ahead of the
// listener, so the pacing costs few wake-ups.
constexpr std::chrono::milliseconds kStretch{1000};

// The speech file as the last utterance left it, so that the next one knows
// how long the file was quiet.  Trivially destructible: a worker may still be
// speaking while the process exits.  Guarded by g_fileLock: an utterance
// writes its later stretches outside the engine lock.
std::mutex g_fileLock;
struct LastUtterance {
    bool written = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t fileSize = 0;
    uint32_t rate = 0;
    Clock::time_point end;  // when it finishes playing
    // The file, kept open for the next utterance while it is left as it was:
    // a new utterance starts without opening it again.  -1: none.
    int fd = -1;
};
LastUtterance g_last;

void PutLe(unsigned char *at, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        at[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

constexpr off_t kHeaderSize = 44;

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

// The number of silent samples to write before an utterance that starts at
// `start` into the file `info` describes: the time since the previous
// utterance into this same file finished playing, at most kLongestSilence.
// Within a ring that is the worker's pause (with the host's lookup and the
// synthesis of the first buffer); between rings, and between voices of this
// process, the time the phone was quiet, up to that bound.  A file the
// previous utterance did not leave as it is now (another file, replaced,
// truncated or written by someone else) gets no silence: what it holds is not
// this voice's recording.
std::size_t SilenceBefore(const struct stat &info, Clock::time_point start, uint32_t rate)
{
    if (!g_last.written || info.st_dev != g_last.device || info.st_ino != g_last.inode ||
        info.st_size != g_last.fileSize || start <= g_last.end) {
        return 0;
    }
    const auto quiet = std::min<Clock::duration>(start - g_last.end, kLongestSilence);
    return static_cast<std::size_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(quiet).count() * rate / 1000000);
}

int32_t LastError()
{
    return errno != 0 ? errno : EIO;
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
            error = n < 0 ? LastError() : EIO;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    return written;
}

class SpeechFile final : public SpeechOutput {
public:
    SpeechFile(int fd, const struct stat &info, uint32_t rate, uint64_t dataBytes)
        : fd_(fd), info_(info), rate_(rate), dataBytes_(dataBytes)
    {
    }
    ~SpeechFile() override
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    SpeechFile(const SpeechFile &) = delete;
    SpeechFile &operator=(const SpeechFile &) = delete;

    int32_t Take(const short *samples, std::size_t count) override
    {
        if (result_ != 0) {
            return result_;
        }
        if (!started_) {
            // The utterance starts with its first samples, written at once.
            started_ = true;
            start_ = Clock::now();
            std::lock_guard<std::mutex> hold(g_fileLock);
            return Write(samples, count, SilenceBefore(info_, start_, rate_));
        }
        // The engine runs ahead of the listener: the rest is written as it
        // plays (WaitUntilHeard).
        try {
            ahead_.insert(ahead_.end(), samples, samples + count);
        } catch (...) {
            std::lock_guard<std::mutex> hold(g_fileLock);
            return Failed(ENOMEM);  // no exception into the engine
        }
        return 0;
    }

    int32_t Close() override { return result_; }

    int32_t WaitUntilHeard() override
    {
        // Each stretch just before a listener would hear its first sample.
        const std::size_t stretch = static_cast<std::size_t>(rate_ * kStretch.count() / 1000);
        for (std::size_t from = 0; from < ahead_.size() && result_ == 0; from += stretch) {
            std::this_thread::sleep_until(PlaysAt(heard_));
            std::lock_guard<std::mutex> hold(g_fileLock);
            Write(ahead_.data() + from, std::min(stretch, ahead_.size() - from), 0);
        }
        if (result_ == 0 && started_) {
            std::this_thread::sleep_until(PlaysAt(heard_));  // as long as it would play
            std::lock_guard<std::mutex> hold(g_fileLock);
            if (g_last.fd < 0) {
                g_last.fd = fd_;  // kept for the next utterance
                fd_ = -1;
            }
        }
        return result_;
    }

private:
    // When a listener hears the utterance's sample `index`.
    Clock::time_point PlaysAt(std::size_t index) const
    {
        return start_ + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::microseconds(index * 1000000 / rate_));
    }

    // Appends `silence` silent samples and then `count` of the utterance's,
    // creating the WAV header first in an empty file.  With g_fileLock held.
    int32_t Write(const short *samples, std::size_t count, std::size_t silence)
    {
        int error = 0;
        unsigned char header[kHeaderSize];
        if (info_.st_size == 0 && !headerWritten_) {
            // An empty header first: whatever fails later, the file is a WAV.
            MakeHeader(header, rate_, 0);
            if (WriteAt(fd_, header, kHeaderSize, 0, error) != kHeaderSize) {
                const int emptied = ftruncate(fd_, 0);  // nothing but what it held
                static_cast<void>(emptied);
                return Failed(error);
            }
            headerWritten_ = true;
        }
        const std::size_t bytes = (silence + count) * 2;
        if (dataBytes_ + bytes > UINT32_MAX - 36) {
            return Failed(EFBIG);  // a WAV holds at most 4 GiB of samples
        }
        const unsigned char *pcm = reinterpret_cast<const unsigned char *>(samples);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        try {
            pcm_.resize(count * 2);
        } catch (...) {
            return Failed(ENOMEM);
        }
        for (std::size_t i = 0; i < count; ++i) {
            PutLe(&pcm_[2 * i], static_cast<uint16_t>(samples[i]), 2);
        }
        pcm = pcm_.data();
#endif
        // The samples go after the silence, which is not written: the file's
        // hole before them reads as zeros, the silent samples.
        const off_t at = kHeaderSize + static_cast<off_t>(dataBytes_ + silence * 2);
        const std::size_t written = WriteAt(fd_, pcm, count * 2, at, error);
        int32_t result = error;
        // Whole samples only: a byte of a sample cut in two is taken off again.
        if (written > 0) {
            dataBytes_ += silence * 2 + (written & ~std::size_t{1});
        }
        const off_t fileSize = kHeaderSize + static_cast<off_t>(dataBytes_);
        if ((written & 1) != 0 && ftruncate(fd_, fileSize) != 0 && result == 0) {
            result = LastError();
        }
        MakeHeader(header, rate_, static_cast<uint32_t>(dataBytes_));
        if (WriteAt(fd_, header, kHeaderSize, 0, error) != kHeaderSize && result == 0) {
            result = error;
        }
        if (result != 0) {
            return Failed(result);
        }
        heard_ += count;
        g_last.written = true;
        g_last.device = info_.st_dev;
        g_last.inode = info_.st_ino;
        g_last.fileSize = fileSize;
        g_last.rate = rate_;
        g_last.end = PlaysAt(heard_);
        return 0;
    }

    // With g_fileLock held.
    int32_t Failed(int32_t error)
    {
        g_last.written = false;
        return result_ = error;
    }

    int fd_;  // -1 once kept for the next utterance
    const struct stat info_;
    const uint32_t rate_;
    uint64_t dataBytes_;              // the samples' bytes in the file
    bool headerWritten_ = false;      // into a file that was empty
    bool started_ = false;            // the first samples came
    Clock::time_point start_;         // when they came: the utterance starts playing
    std::size_t heard_ = 0;           // the utterance's own samples written
    std::vector<short> ahead_;        // the samples after the first buffer, written as they play
    std::vector<unsigned char> pcm_;  // the bytes of the next write (big-endian hosts)
    int32_t result_ = 0;              // the first failure
};

// The file the last utterance left open, if `path` still names it and it is
// as that utterance left it; -1 otherwise (and the kept one is closed).  With
// g_fileLock held.
int KeptFile(const std::string &path, uint32_t rate, struct stat &info)
{
    const int kept = g_last.fd;
    g_last.fd = -1;
    if (kept >= 0 && g_last.written && g_last.rate == rate && lstat(path.c_str(), &info) == 0 &&
        info.st_dev == g_last.device && info.st_ino == g_last.inode &&
        info.st_size == g_last.fileSize) {
        return kept;
    }
    if (kept >= 0) {
        close(kept);
    }
    return -1;
}

}  // namespace

void ForgetSpeechFile()
{
    std::lock_guard<std::mutex> hold(g_fileLock);
    if (g_last.fd >= 0) {
        close(g_last.fd);
        g_last.fd = -1;
    }
}

std::unique_ptr<SpeechOutput> OpenSpeechFile(const std::string &path, uint32_t rate, int32_t &error)
{
    struct stat info;
    int kept = -1;
    {
        std::lock_guard<std::mutex> hold(g_fileLock);
        kept = KeptFile(path, rate, info);
    }
    if (kept >= 0) {
        error = 0;
        try {
            return std::make_unique<SpeechFile>(kept, info, rate,
                                                static_cast<uint64_t>(info.st_size - kHeaderSize));
        } catch (...) {
            close(kept);
            error = ENOMEM;
            return nullptr;
        }
    }
    // What is there is looked at before it is opened: no device or FIFO is
    // opened at all.
    if (lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        error = S_ISLNK(info.st_mode) ? ELOOP : EINVAL;
        return nullptr;
    }
    const int fd =
        open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = LastError();
        return nullptr;
    }
    unsigned char header[kHeaderSize];
    error = 0;
    if (fstat(fd, &info) != 0) {
        error = LastError();
    } else if (!S_ISREG(info.st_mode)) {
        error = EINVAL;
    } else if (info.st_size > 0 &&
               (info.st_size < kHeaderSize || pread(fd, header, kHeaderSize, 0) != kHeaderSize ||
                !IsOurLayout(header, rate))) {
        error = EINVAL;
    }
    if (error != 0) {
        close(fd);
        return nullptr;
    }
    const uint64_t dataBytes =
        info.st_size > 0 ? static_cast<uint64_t>(info.st_size - kHeaderSize) & ~uint64_t{1} : 0;
    try {
        return std::make_unique<SpeechFile>(fd, info, rate, dataBytes);
    } catch (...) {
        close(fd);
        error = ENOMEM;
        return nullptr;
    }
}

}  // namespace tolvane::edge::posix
