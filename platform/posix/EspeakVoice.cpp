// The POSIX speech voice, built on the espeak-ng engine.
//
// The engine only synthesises: its samples come back through the synthesis
// callback, buffer by buffer, and each buffer goes on at once to the default
// sound device or, when TOLVANE_SPEECH_FILE names a path at the time the voice
// is created, into that WAV file (SpeechOutput.h).  The engine's own audio
// output is not used: when no device opens it prints "error: ..." on stderr,
// and the plug-in writes nothing to the host's console.
//
// Either way Speak returns when the utterance has been heard.  On the sound
// device that is when the device has played it.  Into the file the samples
// are written at the pace they would play, and Speak returns once the
// utterance's own length has passed since its first samples; the time the
// file was quiet since the previous utterance is written as silence before
// the next one, so the file is what a listener at the device would have
// heard, pauses included (SpeechFileOutput.cpp), and the ring worker
// announces as often as it would aloud.  A stop (Ring(0)) waits for the rest
// of the utterance, as it does on a device.
//
// The engine keeps process-wide state, so one lock serialises every use of it;
// it is held while the engine is in the middle of a sentence (on the sound
// device, which takes the buffers as it plays them, that is most of the
// playing) and let go for the rest of the playing.  Text is handed
// over as plain text: no markup or phoneme input is enabled, so a caller's
// name is always spoken, never interpreted.
//
// The engine's English voice spells out a script it cannot read letter by
// letter ("Chinese letter, Chinese letter, ..."), so each stretch of text in
// another script is spoken in a language that reads it (Han in Mandarin,
// kana in Japanese, Cyrillic in Russian, ...; common/Scripts.h): a name
// sounds as it is written, and takes as long as it takes to say.  Whatever
// the text, one utterance is at most kLongestUtterance of speech: the
// synthesis stops there, so no text holds the voice, and a stop, longer.
#include <espeak-ng/espeak_ng.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "SpeechOutput.h"
#include "common/Scripts.h"
#include "platform/Edge.h"

namespace tolvane::edge {

struct Voice {
    std::string wavPath;  // empty: the sound device
};

namespace {

// The language of every text, and of the stretches in no other script.
constexpr const char *kOwnLanguage = "en";
// The most speech one utterance takes; the rest of its text is not spoken.
constexpr unsigned kLongestUtteranceSeconds = 8;

std::mutex g_engineLock;
Voice *g_current = nullptr;  // guarded by g_engineLock
bool g_engineReady = false;  // guarded by g_engineLock

// The utterance being synthesised: where its buffers go.  Guarded by
// g_engineLock.
struct Synthesis {
    posix::SpeechOutput *output = nullptr;
    std::size_t room = 0;  // samples still to be taken before the utterance is cut
    bool heard = false;    // some samples came
    bool cut = false;      // the utterance reached its longest
    int32_t result = 0;    // the output's first failure
};
Synthesis g_synthesis;

constexpr int32_t kFailed = ENS_GROUP_ESPEAK_NG | 0xFF;

int HandOver(short *wav, int count, espeak_EVENT * /*events*/)
{
    Synthesis &now = g_synthesis;
    if (wav == nullptr || count <= 0 || now.output == nullptr) {
        return 0;  // go on synthesising
    }
    now.heard = true;
    std::size_t taken = static_cast<std::size_t>(count);
    if (taken >= now.room) {
        taken = now.room;
        now.cut = true;
    }
    now.room -= taken;
    if (taken > 0) {
        now.result = now.output->Take(wav, taken);
    }
    return now.result == 0 && !now.cut ? 0 : 1;  // 1: stop synthesising
}

// The language that reads `script`; null for text that goes with the
// stretch it stands in.
const char *LanguageFor(Script script)
{
    switch (script) {
        case Script::kNeutral:
            return nullptr;
        case Script::kHan:
            return "cmn";
        case Script::kKana:
            return "ja";
        case Script::kHangul:
            return "ko";
        case Script::kArabic:
            return "ar";
        case Script::kHebrew:
            return "he";
        case Script::kCyrillic:
            return "ru";
        case Script::kGreek:
            return "el";
        case Script::kArmenian:
            return "hy";
        case Script::kGeorgian:
            return "ka";
        case Script::kEthiopic:
            return "am";
        case Script::kDevanagari:
            return "hi";
        case Script::kBengali:
            return "bn";
        case Script::kGurmukhi:
            return "pa";
        case Script::kGujarati:
            return "gu";
        case Script::kOriya:
            return "or";
        case Script::kTamil:
            return "ta";
        case Script::kTelugu:
            return "te";
        case Script::kKannada:
            return "kn";
        case Script::kMalayalam:
            return "ml";
        case Script::kSinhala:
            return "si";
        case Script::kThai:
            return "th";
        case Script::kMyanmar:
            return "my";
        case Script::kLatin:
        case Script::kOther:
            break;
    }
    return kOwnLanguage;
}

// A stretch of the text in one script, and the language that speaks it.
struct Stretch {
    const char *language;
    std::wstring text;
};

// `text` in stretches of one language each; blanks and punctuation stay
// with the stretch they follow.
std::vector<Stretch> InLanguages(const std::wstring &text)
{
    std::vector<Stretch> stretches;
    for (const wchar_t unit : text) {
        const char *language = LanguageFor(ScriptOf(static_cast<char32_t>(unit)));
        if (stretches.empty() || (language != nullptr && language != stretches.back().language)) {
            stretches.push_back(Stretch{language != nullptr ? language : kOwnLanguage, {}});
        }
        stretches.back().text.push_back(unit);
    }
    return stretches;
}

// Speaks `language` from now on; the engine's own language when it has no
// voice for it.  With g_engineLock held.
const char *g_language = kOwnLanguage;  // guarded by g_engineLock
void SpeakIn(const char *language)
{
    if (language == g_language) {
        return;
    }
    if (espeak_ng_SetVoiceByName(language) == ENS_OK) {
        g_language = language;
    } else if (g_language != kOwnLanguage && espeak_ng_SetVoiceByName(kOwnLanguage) == ENS_OK) {
        g_language = kOwnLanguage;
    }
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
        status = espeak_ng_SetVoiceByName(kOwnLanguage);
        g_language = kOwnLanguage;
    }
    if (status != ENS_OK) {
        delete voice;
        return status;
    }
    espeak_SetSynthCallback(&HandOver);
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
        const std::vector<Stretch> stretches = InLanguages(ToWide(text));
        const auto rate = static_cast<uint32_t>(espeak_ng_GetSampleRate());
        int32_t opened = 0;
        const std::unique_ptr<posix::SpeechOutput> output =
            voice->wavPath.empty() ? posix::OpenSoundDevice(rate, opened)
                                   : posix::OpenSpeechFile(voice->wavPath, rate, opened);
        if (output == nullptr) {
            return opened;
        }
        g_synthesis = Synthesis{output.get(), std::size_t{rate} * kLongestUtteranceSeconds};
        espeak_ng_STATUS status = ENS_OK;
        espeak_ng_STATUS pending = ENS_OK;
        for (const Stretch &stretch : stretches) {
            SpeakIn(stretch.language);
            const espeak_ng_STATUS said = espeak_ng_Synthesize(
                stretch.text.c_str(), (stretch.text.size() + 1) * sizeof(wchar_t), 0, POS_CHARACTER,
                0, espeakCHARS_WCHAR, nullptr, nullptr);
            // Synchronize also hands back, and clears, an error the engine
            // kept from the synthesis.  It is called on every path: an error
            // left behind would fail the next voice's first utterance.
            const espeak_ng_STATUS kept = espeak_ng_Synchronize();
            if (said == ENS_SPEECH_STOPPED && g_synthesis.cut) {
                break;  // stopped at the longest utterance: spoken as far as it goes
            }
            if (status == ENS_OK) {
                status = said;
            }
            if (pending == ENS_OK) {
                pending = kept;
            }
            if (g_synthesis.result != 0 || g_synthesis.cut || status != ENS_OK) {
                break;
            }
        }
        // The next utterance starts in the engine's own language, made ready
        // while this one plays.
        SpeakIn(kOwnLanguage);
        const Synthesis done = g_synthesis;
        g_synthesis = Synthesis{};
        const int32_t closed = output->Close();
        // The rest of the utterance plays outside the lock: the engine is
        // free meanwhile.
        hold.unlock();
        const int32_t heard = output->WaitUntilHeard();
        if (done.result != 0) {
            return done.result;  // the output failed, and the engine stopped for it
        }
        if (status == ENS_OK) {
            status = pending;
        }
        if (status != ENS_OK) {
            return status;
        }
        if (!done.heard) {
            return kFailed;  // nothing was synthesised
        }
        return closed != 0 ? closed : heard;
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
        posix::ForgetSpeechFile();
        delete voice;
    }
}

}  // namespace tolvane::edge
