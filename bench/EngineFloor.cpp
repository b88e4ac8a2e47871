/*
 * Forks a child that runs libespeak-ng on its own and times how long synthesis takes to deliver
 * its first samples. For each sentence the parent sends a length and then the bytes down one pipe;
 * the child widens the text, synthesizes it with a callback that stops at the first buffer, and
 * writes the nanoseconds back up the other pipe. Start has to come before FirstBuffer, which waits
 * for its answer, so requests and answers stay paired.
 */
#include "EngineFloor.h"

#include <espeak-ng/espeak_ng.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <vector>

namespace tolvane::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Set by Serve and read by the callback, in the child only; synthesis is synchronous, so they need
// no lock.
Clock::time_point g_handed;
int64_t g_first = -1;

int FirstBufferOnly(short *wav, int count, espeak_EVENT *)
{
    // The engine also calls with a null buffer when synthesis ends; that call must not set the
    // time.
    if (wav != nullptr && count > 0) {
        g_first =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - g_handed).count();
        return 1;  // the rest is not measured
    }
    return 0;
}

// A pipe may return fewer bytes than asked for, hence the loop. End of file counts as failure,
// which is how Serve learns that the parent has closed its end.
bool ReadAll(int fd, void *data, std::size_t size)
{
    auto *at = static_cast<char *>(data);
    while (size > 0) {
        const ssize_t n = read(fd, at, size);
        if (n <= 0) {
            return false;
        }
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const void *data, std::size_t size)
{
    const auto *at = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = write(fd, at, size);
        if (n <= 0) {
            return false;
        }
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::wstring Widen(const std::string &text)
{
    std::mbstate_t state{};
    std::wstring wide(text.size() + 1, L'\0');
    const char *from = text.c_str();
    const std::size_t n = std::mbsrtowcs(&wide[0], &from, wide.size(), &state);
    // mbsrtowcs returns (size_t)-1 for bytes that are invalid in the current locale; the text then
    // becomes empty.
    wide.resize(n == static_cast<std::size_t>(-1) ? 0 : n);
    return wide;
}

[[noreturn]] void Serve(int in, int out)
{
    espeak_ng_InitializePath(nullptr);
    if (espeak_ng_Initialize(nullptr) != ENS_OK ||
        espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr) != ENS_OK ||
        espeak_ng_SetVoiceByName("en") != ENS_OK) {
        _exit(1);
    }
    espeak_SetSynthCallback(&FirstBufferOnly);
    uint32_t size = 0;
    while (ReadAll(in, &size, sizeof size)) {
        std::string text(size, '\0');
        if (!ReadAll(in, &text[0], size)) {
            break;
        }
        const std::wstring wide = Widen(text);
        // Stays -1 if no samples come, so the parent gets the same value as for a failed exchange.
        g_first = -1;
        g_handed = Clock::now();
        espeak_ng_Synthesize(wide.c_str(), (wide.size() + 1) * sizeof(wchar_t), 0, POS_CHARACTER, 0,
                             espeakCHARS_WCHAR, nullptr, nullptr);
        espeak_ng_Synchronize();
        if (!WriteAll(out, &g_first, sizeof g_first)) {
            break;
        }
    }
    _exit(0);
}

}  // namespace

bool EngineFloor::Start(std::string &error)
{
    int down[2], up[2];
    if (pipe2(down, O_CLOEXEC) != 0 || pipe2(up, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return false;
    }
    child_ = fork();
    if (child_ < 0) {
        error = std::strerror(errno);
        return false;
    }
    if (child_ == 0) {
        // If the child kept this write end open, its own read would never see end of file and Stop
        // would wait forever.
        close(down[1]);
        close(up[0]);
        Serve(down[0], up[1]);
    }
    close(down[0]);
    close(up[1]);
    toChild_ = down[1];
    fromChild_ = up[0];
    return true;
}

int64_t EngineFloor::FirstBuffer(const std::string &text)
{
    const auto size = static_cast<uint32_t>(text.size());
    int64_t first = -1;
    if (child_ <= 0 || !WriteAll(toChild_, &size, sizeof size) ||
        !WriteAll(toChild_, text.data(), size) || !ReadAll(fromChild_, &first, sizeof first)) {
        return -1;
    }
    return first;
}

void EngineFloor::Stop()
{
    if (child_ > 0) {
        close(toChild_);
        close(fromChild_);
        waitpid(child_, nullptr, 0);
        child_ = -1;
    }
}

}  // namespace tolvane::bench
