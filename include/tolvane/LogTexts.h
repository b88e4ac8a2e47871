// The plug-in's log lines, byte for byte as it sends them to the host's log
// (some end in a line feed, some do not).  The one list of these texts: the
// plug-in logs them from here, host programs recognise them from here
// (lib/host/PluginLog.h), and the tests, the C++ ones and
// tests/support/endtoend.py, which reads the constants below, expect them
// from here.  Plain character arrays: nothing here needs a runtime library.
#pragma once

namespace tolvane::log_text {

constexpr char kLoaded[] = "Phone DLL for TQ58 loaded\n";
constexpr char kVoiceCreated[] = "Tolvane: Voice created.\n";
constexpr char kVoiceNotCreated[] = "Tolvane: Couldn't create voice.\n";
constexpr char kVoiceReleased[] = "Tolvane: Voice released.";
constexpr char kRingThreadCreated[] = "Ring thread created.\n";
constexpr char kRingThreadNotCreated[] = "Failed to create ring thread.";
constexpr char kComNotInitialized[] = "Tolvane: Couldn't initialize COM.\n";
constexpr char kComUninitialized[] = "Tolvane: COM uninitialized.";
constexpr char kSpeaking[] = "TTS SAPI Speaking...\n";
// The speak failure line: the voice's result as a signed decimal and as
// eight upper-case hexadecimal digits, then a line feed (CLog adds a second).
constexpr char kSpeakFailedFormat[] = "Couldn't speak with voice, rc = %d = 0x%08X.\n";
// What every speak failure line starts with.
constexpr char kSpeakFailedPrefix[] = "Couldn't speak with voice, rc = ";

// Whether `text` starts with `prefix`, for the check below.
constexpr bool StartsWith(const char *text, const char *prefix)
{
    return *prefix == '\0' || (*text == *prefix && StartsWith(text + 1, prefix + 1));
}
static_assert(StartsWith(kSpeakFailedFormat, kSpeakFailedPrefix),
              "the speak failure's prefix is the start of its format");

}  // namespace tolvane::log_text
