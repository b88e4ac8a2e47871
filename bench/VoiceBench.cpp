// tolvane-voice-bench: how long the voice speaks for hostile caller names,
// and so how long it holds a hung-up call.  For each name of a table (42
// Chinese characters, 127 digits, 127 letters without a blank, kana,
// Hangul, Arabic, mixed scripts, ...) the real module announces it once
// into a speech file, as the host's description: first the name as given
// (the 127 bytes a host may hand over), then as tolvane-announce describes
// a caller who sent it (CutCallerName).  Printed per row: the utterance's
// length in seconds (the speech file's samples, "Incoming call from" and the
// pause after the name included) and how long Ring(0), given right after
// the utterance began, waited: the time the voice kept speaking after the
// caller hung up.  Figures, not a test.
//
//     build/native/bench/tolvane-voice-bench [--module PATH]
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "Strings.h"
#include "UntrustedText.h"
#include "tolvane/PhoneEntryPoints.h"

namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_lock;
std::condition_variable g_changed;
int g_speaking = 0;         // "TTS SAPI Speaking..." lines so far
std::string g_description;  // what the lookup answers

int32_t TOLVANE_CALL Log(uint32_t /*cookie*/, const char *text)
{
    if (std::strcmp(text, "TTS SAPI Speaking...\n") == 0) {
        std::lock_guard<std::mutex> hold(g_lock);
        ++g_speaking;
        g_changed.notify_all();
    }
    return 0;
}

int32_t TOLVANE_CALL Ignore(uint32_t /*cookie*/, uint32_t /*a*/, uint32_t /*b*/)
{
    return 0;
}

int32_t TOLVANE_CALL Lookup(uint32_t /*cookie*/, const char * /*number*/, char *buffer,
                            int32_t size)
{
    std::lock_guard<std::mutex> hold(g_lock);
    const std::size_t length = std::min(g_description.size(), static_cast<std::size_t>(size) - 1);
    std::memcpy(buffer, g_description.data(), length);
    buffer[length] = '\0';
    return 0;
}

std::string Repeat(const std::string &text, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// The 127 bytes a host's description holds, cut at a whole character.
std::string AsGiven(const std::string &name)
{
    return tolvane::support::CutAtCharacter(name, 127);
}

long FileSize(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : 0;
}

struct Figures {
    double seconds;  // of the utterance
    double held;     // Ring(0) waited
};

Figures Announce(const tolvane::PluginEntryPoints &plugin, const std::string &wav,
                 const std::string &description)
{
    truncate(wav.c_str(), 0);  // a fresh file: no silence before the utterance
    std::unique_lock<std::mutex> hold(g_lock);
    g_description = description;
    const int before = g_speaking;
    hold.unlock();
    plugin.Ring(1);
    hold.lock();
    g_changed.wait(hold, [before] { return g_speaking > before; });
    hold.unlock();
    const auto hungUp = Clock::now();
    plugin.Ring(0);
    const double held = std::chrono::duration<double>(Clock::now() - hungUp).count();
    const long bytes = FileSize(wav);
    return Figures{bytes > 44 ? static_cast<double>(bytes - 44) / 2 / 22050 : 0.0, held};
}

}  // namespace

int main(int argc, char **argv)
{
    std::string module = TOLVANE_BENCH_MODULE;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--module") == 0 && i + 1 < argc) {
            module = argv[++i];
        } else {
            std::fprintf(stderr, "usage: tolvane-voice-bench [--module PATH]\n");
            return 2;
        }
    }
    char folder[] = "/tmp/tolvane-voice-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string wav = std::string(folder) + "/speech.wav";
    setenv("TOLVANE_SPEECH_FILE", wav.c_str(), 1);
    void *handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    tolvane::PluginEntryPoints plugin;
    if (handle == nullptr ||
        !plugin.Resolve([handle](const char *name) { return dlsym(handle, name); }).empty()) {
        std::fprintf(stderr, "tolvane-voice-bench: cannot use %s\n", module.c_str());
        return 1;
    }
    plugin.SetCallbacks(1, &Log, &Ignore, &Ignore);
    plugin.SetGetNumberDescriptionCallback(&Lookup);
    if (plugin.Connect() != 0) {
        std::fprintf(stderr, "tolvane-voice-bench: no voice\n");
        return 1;
    }
    plugin.SetCallState(1, "5551234");

    std::string digits;
    for (int i = 0; i < 127; ++i) {
        digits += static_cast<char>('0' + i % 10);
    }
    const struct {
        const char *what;
        std::string name;
    } names[] = {
        {"Latin name", "Maria Theodora Alexandra Sophie Wittelsbach of Bavaria"},
        {"42 Chinese characters", Repeat("\xE7\x8E\x8B", 42)},
        {"127 digits", digits},
        {"127 letters, no blank", Repeat("abcdefghijklmnopqrstuvwxyz", 5).substr(0, 127)},
        {"127 consonants", Repeat("bcdfghjklmnpqrstvwxz", 7).substr(0, 127)},
        {"42 hiragana", Repeat("\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86", 14)},
        {"42 Hangul syllables", Repeat("\xEA\xB9\x80\xEB\xAF\xBC\xEC\xA4\x80", 14)},
        {"63 Arabic letters", Repeat("\xD9\x85\xD8\xAD\xD9\x85\xD8\xAF", 16)},
        {"mixed scripts", Repeat("Ann\xE7\x8E\x8B\xD0\x98\xE3\x81\x82\xD9\x85", 10)},
        {"Cyrillic name",
         "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD \xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0"
         "\xBE\xD0\xB2\xD0\xB8\xD1\x87 \xD0\xA1\xD0\xB8\xD0\xB4\xD0\xBE\xD1\x80"
         "\xD0\xBE\xD0\xB2"},
        {"Chinese name", "\xE7\x8E\x8B\xE5\xB0\x8F\xE6\x98\x8E"},
        {"42 emoji", Repeat("\xF0\x9F\x93\x9E", 31)},
        {"42 braille", Repeat("\xE2\xA3\xBF", 42)},
    };
    std::printf("%-24s %7s %8s %7s   %7s %8s %7s\n", "caller's name", "given", "spoken", "held",
                "cut to", "spoken", "held");
    std::printf("%-24s %7s %8s %7s   %7s %8s %7s\n", "", "(chars)", "(s)", "(s)", "(chars)", "(s)",
                "(s)");
    double worstHeld = 0;
    for (const auto &row : names) {
        const std::string given = AsGiven(row.name);
        const std::string cut = tolvane::support::CutCallerName(tolvane::support::Trimmed(given));
        const Figures whole = Announce(plugin, wav, given);
        const Figures announced = Announce(plugin, wav, cut);
        worstHeld = std::max(worstHeld, announced.held);
        auto characters = [](const std::string &text) {
            std::size_t count = 0;
            for (const char c : text) {
                count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
            }
            return count;
        };
        std::printf("%-24s %7zu %8.2f %7.2f   %7zu %8.2f %7.2f\n", row.what, characters(given),
                    whole.seconds, whole.held, characters(cut), announced.seconds, announced.held);
        std::fflush(stdout);
    }
    std::printf("longest hold of a hung-up call by a name as announced: %.2f s\n", worstHeld);
    plugin.Disconnect();
    unlink(wav.c_str());
    rmdir(folder);
    return 0;
}
