// What a host reads from each of the plug-in's log lines.  The texts are
// written out here byte for byte as the plug-in must send them: the
// classification goes by the shared list of texts, so a text changed in
// that list is no longer recognised here.
#include <gtest/gtest.h>

#include <string>

#include "PluginLog.h"

namespace tolvane::host {
namespace {

// A row pairs one text with everything ClassifyLog must tell of it. The last two flags are set
// apart because neither follows from the other: a voice that was not created is a failure the
// worker outlives, the COM uninitialized line ends the worker without being a failure, and a ring
// thread not created is both.
struct Row {
    const char *what;
    std::string text;
    LogKind kind;
    uint32_t result;  // of a speak failure
    bool failure;
    bool endsWorker;
};

TEST(ClassifyLog, EachLineOfThePlugInAndWhatItTells)
{
    // The line feeds belong to the match: "Ring thread created." without its own and "Tolvane:
    // Voice released." with one too many are both kOther. A speak failure goes by its prefix
    // instead, and its result comes from the hexadecimal form, so "rc = 7" alone is still
    // kSpeakFailed but with result 0.
    const Row rows[] = {
        {"loaded", "Phone DLL for TQ58 loaded\n", LogKind::kLoaded, 0, false, false},
        {"voice created", "Tolvane: Voice created.\n", LogKind::kVoiceCreated, 0, false, false},
        {"voice not created", "Tolvane: Couldn't create voice.\n", LogKind::kVoiceNotCreated, 0,
         true, false},
        {"voice released", "Tolvane: Voice released.", LogKind::kVoiceReleased, 0, false, false},
        {"ring thread created", "Ring thread created.\n", LogKind::kRingThreadCreated, 0, false,
         false},
        {"ring thread not created", "Failed to create ring thread.", LogKind::kRingThreadNotCreated,
         0, true, true},
        {"COM not initialized", "Tolvane: Couldn't initialize COM.\n", LogKind::kComNotInitialized,
         0, true, true},
        {"COM uninitialized", "Tolvane: COM uninitialized.", LogKind::kComUninitialized, 0, false,
         true},
        {"speaking", "TTS SAPI Speaking...\n", LogKind::kSpeaking, 0, false, false},
        {"speak failed, 1", "Couldn't speak with voice, rc = 1 = 0x00000001.\n\n",
         LogKind::kSpeakFailed, 1, true, false},
        {"speak failed, negative", "Couldn't speak with voice, rc = -2147467259 = 0x80004005.\n\n",
         LogKind::kSpeakFailed, 0x80004005u, true, false},
        {"speak failed, no sound device",
         "Couldn't speak with voice, rc = 268437247 = 0x100005FF.\n\n", LogKind::kSpeakFailed,
         kResultNoSoundDevice, true, false},
        {"speak failed, smallest", "Couldn't speak with voice, rc = -2147483648 = 0x80000000.\n\n",
         LogKind::kSpeakFailed, 0x80000000u, true, false},
        {"speak failed without its hexadecimal form", "Couldn't speak with voice, rc = 7",
         LogKind::kSpeakFailed, 0, true, false},
        // Texts that only resemble the plug-in's.
        {"without its line feed", "Ring thread created.", LogKind::kOther, 0, false, false},
        {"with a line feed it lacks", "Tolvane: Voice released.\n", LogKind::kOther, 0, false,
         false},
        {"another case", "tts sapi speaking...\n", LogKind::kOther, 0, false, false},
        {"a longer line", "Phone DLL for TQ58 loaded\n and more", LogKind::kOther, 0, false, false},
        {"the speak failure's prefix cut", "Couldn't speak with voice, rc", LogKind::kOther, 0,
         false, false},
        {"empty", "", LogKind::kOther, 0, false, false},
        {"a host's own line", "Assertion failed: cookie", LogKind::kOther, 0, false, false},
    };
    for (const Row &row : rows) {
        // The checks below do not end the loop, so the row's name is what tells several failures
        // apart.
        SCOPED_TRACE(row.what);
        const LogLine line = ClassifyLog(row.text);
        EXPECT_EQ(static_cast<int>(line.kind), static_cast<int>(row.kind));
        // Rows that are no speak failure expect 0 here, so a result may not turn up on other kinds
        // of line.
        EXPECT_EQ(line.result, row.result);
        EXPECT_EQ(line.IsFailure(), row.failure);
        EXPECT_EQ(line.EndsWorker(), row.endsWorker);
    }
}

TEST(ClassifyLog, TheSpeakFailureAsThePlugInFormatsItTellsItsResult)
{
    // The text takes 49 characters here, and 58 with the longest decimal, -2147483648, so 96
    // leaves room for the closing null.
    char formatted[96];
    // The format wants the same 32 bits twice, first signed and then unsigned: -1 and 0xFFFFFFFF.
    std::snprintf(formatted, sizeof formatted, log_text::kSpeakFailedFormat, -1, 0xFFFFFFFFu);
    // The format ends in one line feed while the table above has two; both must be read as a speak
    // failure.
    EXPECT_EQ(std::string(formatted), "Couldn't speak with voice, rc = -1 = 0xFFFFFFFF.\n");
    const LogLine line = ClassifyLog(formatted);
    EXPECT_EQ(static_cast<int>(line.kind), static_cast<int>(LogKind::kSpeakFailed));
    EXPECT_EQ(line.result, 0xFFFFFFFFu);
}

TEST(TrimLogLine, DropsTrailingLineEndsOnly)
{
    // Carriage returns and line feeds go from the end until another character is met. The line
    // feed inside "first\nsecond" stays, and so do the blanks of "  spaced  ".
    const std::pair<std::string, std::string> rows[] = {
        {"Couldn't speak with voice, rc = 1 = 0x00000001.\n\n",
         "Couldn't speak with voice, rc = 1 = 0x00000001."},
        {"Tolvane: Voice released.", "Tolvane: Voice released."},
        {"crlf\r\n\r\n", "crlf"},
        {"first\nsecond\n", "first\nsecond"},
        {"\n", ""},
        {"", ""},
        {"  spaced  \n", "  spaced  "},
    };
    for (const auto &[text, trimmed] : rows) {
        // PrintToString shows line ends as escapes, without which a failing row would be hard to
        // read.
        EXPECT_EQ(TrimLogLine(text), trimmed) << ::testing::PrintToString(text);
    }
}

}  // namespace
}  // namespace tolvane::host
