// The real Tolvane.dll with the system's own SAPI voice (no fake registered).
// Wine's voice is created fine but does not speak: a real failure path.  A
// Windows, or a Wine, whose voice does speak takes the spoken path instead;
// that is checked, and the failure expectations are skipped as an
// environment difference.
#include <cstdio>
#include <cstdlib>

#include "PluginFixture.h"
#include "tolvane/LogTexts.h"

namespace tolvane::test {
namespace {

constexpr const char *kSpeaking = log_text::kSpeaking;
constexpr const char *kComDone = log_text::kComUninitialized;

class SystemVoice : public PluginFixture {
protected:
    SystemVoice() : PluginFixture(/*fakeVoice=*/false) {}
};

int Count(const std::vector<LogLine> &lines, const std::string &text)
{
    int count = 0;
    for (const LogLine &line : lines) {
        count += line.text == text ? 1 : 0;
    }
    return count;
}

TEST_F(SystemVoice, CreatedButSpeakFailsWithTheFormattedLine)
{
    RegisterHost();
    ASSERT_EQ(0, plugin.Connect()) << "the system's voice could not be created";
    plugin.SetCallState(1, "201");
    plugin.Ring(1);
    // The worker ends on a failed utterance, or goes on to a second pass
    // when the first was spoken.
    ASSERT_TRUE(Recorder::Get().WaitFor(
        [](const std::vector<LogLine> &lines) {
            return Count(lines, kComDone) >= 1 || Count(lines, kSpeaking) >= 2;
        },
        30000));
    if (Count(Recorder::Get().Lines(), kComDone) == 0) {
        plugin.Ring(0);
        const std::vector<std::string> texts = Recorder::Get().Texts();
        ASSERT_GE(texts.size(), 5u);
        EXPECT_EQ("Tolvane: Voice created.\n", texts[1]);
        EXPECT_EQ("Ring thread created.\n", texts[2]);
        for (std::size_t i = 3; i + 1 < texts.size(); ++i) {
            EXPECT_EQ(kSpeaking, texts[i]) << "line " << i;
        }
        EXPECT_EQ(kComDone, texts.back());
        EXPECT_EQ(0, plugin.Disconnect());
        EXPECT_EQ("Tolvane: Voice released.", Recorder::Get().Texts().back());
        GTEST_SKIP() << "this system's voice speaks: the spoken path was checked, the "
                        "speak-failure expectations do not apply here";
    }
    const std::vector<std::string> texts = Recorder::Get().Texts();
    ASSERT_EQ(6u, texts.size());
    EXPECT_EQ("Tolvane: Voice created.\n", texts[1]);
    EXPECT_EQ("Ring thread created.\n", texts[2]);
    EXPECT_EQ(kSpeaking, texts[3]);
    EXPECT_EQ(kComDone, texts[5]);

    // "Couldn't speak with voice, rc = %d = 0x%08X.\n" and CLog's own line feed.
    const std::string &line = texts[4];
    int decimal = 0;
    unsigned hex = 0;
    int consumed = 0;
    ASSERT_EQ(2, std::sscanf(line.c_str(), "Couldn't speak with voice, rc = %d = 0x%8X.%n",
                             &decimal, &hex, &consumed))
        << line;
    EXPECT_EQ("\n\n", line.substr(static_cast<std::size_t>(consumed))) << line;
    EXPECT_NE(0, decimal);
    EXPECT_EQ(static_cast<unsigned>(decimal), hex);
    char expected[96];
    std::snprintf(expected, sizeof expected, "Couldn't speak with voice, rc = %d = 0x%08X.\n\n",
                  decimal, hex);
    EXPECT_EQ(expected, line);
    std::printf("Wine's voice answered Speak with %s", line.c_str());

    // Spent; the voice is gone, so Disconnect says nothing.
    plugin.Ring(0);
    EXPECT_EQ(0, plugin.Disconnect());
    EXPECT_EQ(6u, Recorder::Get().Texts().size());
}

}  // namespace
}  // namespace tolvane::test
