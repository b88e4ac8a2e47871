// The plug-in's log lines that hosts and tests recognise, byte for byte as
// the plug-in sends them (some end in a line feed, some do not), and what
// each tells a host about the call.
//
// This is the one list of these texts: tests/tools/tolvane-call/call_test.py reads the
// log_text constants from this file.
#pragma once

#include <cstdint>
#include <string>

namespace tolvane::host {

namespace log_text {
constexpr char kLoaded[] = "Phone DLL for TQ58 loaded\n";
constexpr char kVoiceCreated[] = "Tolvane: Voice created.\n";
constexpr char kVoiceNotCreated[] = "Tolvane: Couldn't create voice.\n";
constexpr char kVoiceReleased[] = "Tolvane: Voice released.";
constexpr char kRingThreadCreated[] = "Ring thread created.\n";
constexpr char kRingThreadNotCreated[] = "Failed to create ring thread.";
constexpr char kComNotInitialized[] = "Tolvane: Couldn't initialize COM.\n";
constexpr char kComUninitialized[] = "Tolvane: COM uninitialized.";
constexpr char kSpeaking[] = "TTS SAPI Speaking...\n";
// The speak failure line starts with this, then "%d = 0x%08X.\n" of the
// voice's result.
constexpr char kSpeakFailedPrefix[] = "Couldn't speak with voice, rc = ";
}  // namespace log_text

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
