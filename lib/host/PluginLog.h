// The plug-in's log lines that hosts and tests recognise, byte for byte as
// the plug-in sends them (some end in a line feed, some do not), and what
// each tells a host about the call.
//
// The texts themselves are in the one list the plug-in logs them from,
// include/tolvane/LogTexts.h.
#pragma once

#include <cstdint>
#include <string>

#include "tolvane/LogTexts.h"

namespace tolvane::host {

namespace log_text = ::tolvane::log_text;

// Voice results a host explains to its user.
// The POSIX voice found no sound device that could play the speech.
constexpr uint32_t kResultNoSoundDevice = 0x100005FF;
// E_NOTIMPL: Wine's system voice exists but cannot speak.
constexpr uint32_t kResultNotImplemented = 0x80004001;
// SPERR_NOT_FOUND: Wine's system voice speaks, but no speech engine is
// registered as its default voice.
constexpr uint32_t kResultVoiceNotFound = 0x8004503A;

enum class LogKind {
    kOther,
    kLoaded,
    kVoiceCreated,
    kVoiceNotCreated,  // a failure: Connect then returns 1
    kVoiceReleased,
    kRingThreadCreated,
    kRingThreadNotCreated,  // a failure; no worker runs
    kComNotInitialized,     // a failure; the worker ends
    kComUninitialized,      // the worker ends
    kSpeaking,              // the worker starts an utterance
    kSpeakFailed,           // a failure; `result` holds the voice's result
};

struct LogLine {
    LogKind kind = LogKind::kOther;
    uint32_t result = 0;  // of kSpeakFailed
    // Whether the line reports a failure of the plug-in.
    bool IsFailure() const;
    // Whether the ring worker has ended (or never started) with this line.
    bool EndsWorker() const;
};

// What one log line of the plug-in says.
LogLine ClassifyLog(const std::string &text);

// The line without its trailing line feeds, as a host shows it.
std::string TrimLogLine(std::string text);

}  // namespace tolvane::host
