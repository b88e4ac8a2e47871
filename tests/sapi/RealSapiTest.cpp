// The real Tolvane.dll speaking through the system's own voice, with the
// test engine registered as its default voice: what the engine receives for
// each pass, a host thread in a single-threaded apartment, and an engine
// failure.  Run by sapi_test.py in a Wine whose voice speaks.
#include <windows.h>

#include <objbase.h>

#include <cstdio>
#include <mutex>
#include <thread>

#include "EngineLog.h"
#include "FixtureEngine.h"
#include "PluginFixture.h"
#include "tolvane/LogTexts.h"

namespace tolvane::test {
namespace {

using fixture::EngineSpeak;

constexpr const char *kSpeaking = log_text::kSpeaking;
constexpr const char *kComDone = log_text::kComUninitialized;
constexpr int kPassTimeoutMs = 30000;

class RealSapi : public PluginFixture {
protected:
    RealSapi() : PluginFixture(/*fakeVoice=*/false) {}

    void SetUp() override
    {
        char directory[MAX_PATH];
        const DWORD length = GetTempPathA(MAX_PATH, directory);
        ASSERT_TRUE(length > 0 && length < MAX_PATH);
        m_log = std::string(directory) + "tolvane-engine-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
        DeleteFileA(m_log.c_str());
        SetEnvironmentVariableW(fixture::kLogVariable,
                                std::wstring(m_log.begin(), m_log.end()).c_str());
        SetEnvironmentVariableW(fixture::kFailVariable, nullptr);
        SetEnvironmentVariableW(fixture::kToneVariable, nullptr);
        PluginFixture::SetUp();
    }

    std::vector<EngineSpeak> Speaks()
    {
        std::string error;
        std::vector<EngineSpeak> speaks = fixture::ReadEngineLog(m_log, &error);
        EXPECT_EQ("", error);
        return speaks;
    }

    static int Count(const std::vector<std::string> &texts, const std::string &text)
    {
        int count = 0;
        for (const std::string &line : texts) {
            count += line == text ? 1 : 0;
        }
        return count;
    }

    // Every Speak was given the announcement as one spoken fragment, flags
    // 0, and was spoken (a tone written through the voice's site).
    static void ExpectSpoken(const std::vector<EngineSpeak> &speaks, const std::string &text)
    {
        for (const EngineSpeak &speak : speaks) {
            SCOPED_TRACE("Speak " + std::to_string(speak.number));
            EXPECT_EQ(0ul, speak.flags);
            ASSERT_EQ(1u, speak.fragments.size());
            EXPECT_EQ(0, speak.fragments[0].action);
            EXPECT_EQ(text, speak.fragments[0].text);
            EXPECT_TRUE(speak.ended);
            EXPECT_EQ(0ul, speak.result);
            EXPECT_GT(speak.written, 0ul);
            EXPECT_FALSE(speak.aborted);
        }
    }

    std::string m_log;
};

TEST_F(RealSapi, HostThreadInASingleThreadedApartmentRingsAndStops)
{
    RegisterHost();
    // Each utterance takes longer than the pause after it (the sink plays a
    // second in about a quarter of one), so a Speak that returned before its
    // utterance was over would show at the next pass.
    SetEnvironmentVariableW(fixture::kToneVariable, L"1000");
    // What the engine had been given when each pass began.
    std::mutex lock;
    std::vector<std::vector<EngineSpeak>> beforePass;
    Recorder::Get().SetLineHook([&](const std::string &text) {
        if (text == kSpeaking) {
            std::vector<EngineSpeak> speaks = Speaks();
            std::lock_guard<std::mutex> hold(lock);
            beforePass.push_back(std::move(speaks));
        }
    });
    std::vector<EngineSpeak> atStop;
    int passes = 0;
    // A host thread of its own in a single-threaded apartment connects,
    // rings and stops; the fixture's thread is in the multithreaded one.
    std::thread host([&] {
        ASSERT_EQ(S_OK, CoInitialize(nullptr));
        ASSERT_EQ(0, plugin.Connect());
        plugin.SetCallState(1, "201");
        plugin.Ring(1);
        EXPECT_TRUE(Recorder::Get().WaitForLine(kSpeaking, 3, kPassTimeoutMs));
        plugin.Ring(0);
        atStop = Speaks();
        passes = Count(Texts(), kSpeaking);
        EXPECT_EQ(0, plugin.Disconnect());
        CoUninitialize();
    });
    host.join();

    ASSERT_GE(passes, 3);
    // One Speak per pass, each over before the next pass and when Ring(0)
    // returned, none after.
    ASSERT_EQ(static_cast<std::size_t>(passes), beforePass.size());
    for (std::size_t pass = 0; pass < beforePass.size(); ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass + 1));
        ASSERT_EQ(pass, beforePass[pass].size());
        ExpectSpoken(beforePass[pass], "Incoming call from 201,   ");
    }
    EXPECT_EQ(static_cast<std::size_t>(passes), atStop.size());
    ExpectSpoken(atStop, "Incoming call from 201,   ");
    EXPECT_EQ(atStop.size(), Speaks().size());
    const std::vector<std::string> texts = Texts();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ("Tolvane: Voice created.\n", texts[1]);
    EXPECT_EQ("Ring thread created.\n", texts[2]);
    EXPECT_EQ(kComDone, texts[texts.size() - 2]);
    EXPECT_EQ("Tolvane: Voice released.", texts.back());
    if (!atStop.empty()) {
        std::printf("the engine spoke on thread %lu (%s), format %s\n", atStop[0].thread,
                    atStop[0].apartment.c_str(), atStop[0].format.c_str());
    }
}

TEST_F(RealSapi, EngineFailureEndsTheRingSpentUntilANewConnect)
{
    RegisterHost();
    SetEnvironmentVariableW(fixture::kFailVariable, L"0x80070005");
    ASSERT_EQ(0, plugin.Connect());
    plugin.SetCallState(1, "42");
    plugin.Ring(1);
    ASSERT_TRUE(Recorder::Get().WaitForLine(kComDone, 1, kPassTimeoutMs));
    std::vector<std::string> texts = Texts();
    ASSERT_EQ(6u, texts.size());
    EXPECT_EQ(kSpeaking, texts[3]);
    EXPECT_EQ("Couldn't speak with voice, rc = -2147024891 = 0x80070005.\n\n", texts[4]);
    std::vector<EngineSpeak> speaks = Speaks();
    ASSERT_EQ(1u, speaks.size());
    EXPECT_EQ(0x80070005ul, speaks[0].result);
    EXPECT_EQ("Incoming call from 42,   ", speaks[0].fragments.at(0).text);

    // Spent: ringing again does nothing, stopping returns at once, and the
    // voice is gone, so Disconnect says nothing.
    plugin.Ring(1);
    plugin.Ring(0);
    EXPECT_EQ(0, plugin.Disconnect());
    EXPECT_EQ(6u, Texts().size());
    EXPECT_EQ(1u, Speaks().size());

    // A new Connect speaks again.
    SetEnvironmentVariableW(fixture::kFailVariable, nullptr);
    ASSERT_EQ(0, plugin.Connect());
    plugin.Ring(1);
    EXPECT_TRUE(Recorder::Get().WaitForLine(kSpeaking, 3, kPassTimeoutMs));
    plugin.Ring(0);
    EXPECT_EQ(0, plugin.Disconnect());
    speaks = Speaks();
    ASSERT_GE(speaks.size(), 3u);
    speaks.erase(speaks.begin());
    ExpectSpoken(speaks, "Incoming call from 42,   ");
    texts = Texts();
    EXPECT_EQ("Tolvane: Voice created.\n", texts[6]);
    EXPECT_EQ("Ring thread created.\n", texts[7]);
    EXPECT_EQ("Tolvane: Voice released.", texts.back());
}

}  // namespace
}  // namespace tolvane::test
