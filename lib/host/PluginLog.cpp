/*
 * Turns the text of a log line into a LogLine that a host can act on. ClassifyLog compares the
 * whole text with the known lines first, then looks for the prefix of a failed utterance, and only
 * there reads a result code. IsFailure and EndsWorker judge by the kind alone, and two kinds, a
 * ring thread not created and COM not initialized, count as both.
 */
#include "PluginLog.h"

#include <cstdlib>
#include <cstring>

namespace tolvane::host {
namespace {

bool Is(const std::string &text, const char *expected)
{
    return text == expected;
}

}  // namespace

bool LogLine::IsFailure() const
{
    return kind == LogKind::kVoiceNotCreated || kind == LogKind::kRingThreadNotCreated ||
           kind == LogKind::kComNotInitialized || kind == LogKind::kSpeakFailed;
}

bool LogLine::EndsWorker() const
{
    return kind == LogKind::kComUninitialized || kind == LogKind::kRingThreadNotCreated ||
           kind == LogKind::kComNotInitialized;
}

LogLine ClassifyLog(const std::string &text)
{
    struct Known {
        const char *text;
        LogKind kind;
    };
    static const Known kKnown[] = {
        {log_text::kLoaded, LogKind::kLoaded},
        {log_text::kVoiceCreated, LogKind::kVoiceCreated},
        {log_text::kVoiceNotCreated, LogKind::kVoiceNotCreated},
        {log_text::kVoiceReleased, LogKind::kVoiceReleased},
        {log_text::kRingThreadCreated, LogKind::kRingThreadCreated},
        {log_text::kRingThreadNotCreated, LogKind::kRingThreadNotCreated},
        {log_text::kComNotInitialized, LogKind::kComNotInitialized},
        {log_text::kComUninitialized, LogKind::kComUninitialized},
        {log_text::kSpeaking, LogKind::kSpeaking},
    };
    // A text that matches nothing below keeps kOther and a result of 0.
    LogLine line;
    for (const Known &known : kKnown) {
        if (Is(text, known.text)) {
            line.kind = known.kind;
            return line;
        }
    }
    const std::size_t prefix = std::strlen(log_text::kSpeakFailedPrefix);
    if (text.compare(0, prefix, log_text::kSpeakFailedPrefix) == 0) {
        line.kind = LogKind::kSpeakFailed;
        // "%d = 0x%08X.\n": the hexadecimal form is the unsigned result.
        const std::size_t hex = text.find("= 0x", prefix);
        // For "= 0x80004001." the 4 skips "= 0x", strtoul stops at the full stop, and the result
        // is 0x80004001; without that form the result stays 0.
        if (hex != std::string::npos) {
            line.result = static_cast<uint32_t>(std::strtoul(text.c_str() + hex + 4, nullptr, 16));
        }
    }
    return line;
}

std::string TrimLogLine(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

}  // namespace tolvane::host
