// The real Tolvane.dll with Wine's own SAPI voice (no fake registered).
// Wine's voice is created fine but does not speak: a real failure path.
#include <cstdio>
#include <cstdlib>

#include "PluginFixture.h"

namespace tolvane::test {
namespace {

class SystemVoice : public PluginFixture {
protected:
    SystemVoice() : PluginFixture(/*fakeVoice=*/false) {}
};

TEST_F(SystemVoice, CreatedButSpeakFailsWithTheFormattedLine)
{
    RegisterHost();
    ASSERT_EQ(0, plugin.Connect()) << "Wine's voice could not be created";
    plugin.SetCallState(1, "201");
    plugin.Ring(1);
    ASSERT_TRUE(Recorder::Get().WaitForLine("Tolvane: COM uninitialized.", 1, 10000));
    const std::vector<std::string> texts = Recorder::Get().Texts();
    ASSERT_EQ(6u, texts.size());
    EXPECT_EQ("Tolvane: Voice created.\n", texts[1]);
    EXPECT_EQ("Ring thread created.\n", texts[2]);
    EXPECT_EQ("TTS SAPI Speaking...\n", texts[3]);
    EXPECT_EQ("Tolvane: COM uninitialized.", texts[5]);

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
