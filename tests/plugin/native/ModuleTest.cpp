// The built module, loaded the way a host loads it: through dlopen, every
// entry point resolved by name, speaking with the real espeak-ng voice.
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "LoadedModule.h"
#include "RecordingHost.h"
#include "TempFolder.h"
#include "Waiting.h"
#include "tolvane/LogTexts.h"
#include "tolvane/PhoneEntryPoints.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char *const kEntryPoints[] = {
#define TOLVANE_ENTRY_POINT_NAME(name, bytes) #name,
    TOLVANE_ENTRY_POINTS(TOLVANE_ENTRY_POINT_NAME)
#undef TOLVANE_ENTRY_POINT_NAME
};

const std::string kLoaded = log_text::kLoaded;
const std::string kVoiceCreated = log_text::kVoiceCreated;
const std::string kVoiceReleased = log_text::kVoiceReleased;
const std::string kCreated = log_text::kRingThreadCreated;
const std::string kSpeaking = log_text::kSpeaking;
const std::string kUninitialized = log_text::kComUninitialized;

// Synthesis under the sanitizers is slow; nothing here waits this long unless
// something is wrong.
constexpr auto kPatience = 60s;

std::vector<unsigned char> ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>());
}

std::size_t FileSize(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
}

void WriteFile(const std::string &path, const std::vector<unsigned char> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

uint32_t Le(const std::vector<unsigned char> &bytes, std::size_t at, int size)
{
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
    }
    return value;
}

// What a WAV file holds, as far as this suite cares.
struct Wav {
    std::string problem;  // empty when the file is a well-formed mono 16-bit PCM WAV
    uint32_t rate = 0;
    std::vector<int16_t> samples;

    double Seconds(std::size_t from = 0) const
    {
        return rate == 0 ? 0.0 : static_cast<double>(samples.size() - from) / rate;
    }

    // Seconds of samples louder than a quiet background.
    double VoicedSeconds(std::size_t from = 0) const
    {
        const auto loud = std::count_if(samples.begin() + static_cast<long>(from), samples.end(),
                                        [](int16_t s) { return s > 1000 || s < -1000; });
        return rate == 0 ? 0.0 : static_cast<double>(loud) / rate;
    }
};

Wav ParseWav(const std::vector<unsigned char> &bytes)
{
    Wav wav;
    auto fail = [&wav](const std::string &problem) {
        wav.problem = problem;
        return wav;
    };
    if (bytes.size() < 44) {
        return fail("shorter than a WAV header: " + std::to_string(bytes.size()) + " bytes");
    }
    if (std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        return fail("no RIFF/WAVE signature");
    }
    if (Le(bytes, 4, 4) != bytes.size() - 8) {
        return fail("RIFF size " + std::to_string(Le(bytes, 4, 4)) + ", file holds " +
                    std::to_string(bytes.size() - 8));
    }
    std::size_t at = 12;
    bool sawFormat = false;
    while (at + 8 <= bytes.size()) {
        const std::string id(reinterpret_cast<const char *>(&bytes[at]), 4);
        const uint32_t size = Le(bytes, at + 4, 4);
        const std::size_t body = at + 8;
        if (id == "fmt ") {
            if (size < 16 || body + size > bytes.size()) {
                return fail("short fmt chunk");
            }
            const uint32_t format = Le(bytes, body, 2), channels = Le(bytes, body + 2, 2);
            wav.rate = Le(bytes, body + 4, 4);
            const uint32_t byteRate = Le(bytes, body + 8, 4), align = Le(bytes, body + 12, 2),
                           bits = Le(bytes, body + 14, 2);
            if (format != 1 || channels != 1 || bits != 16 || align != 2 ||
                byteRate != wav.rate * 2 || wav.rate < 8000 || wav.rate > 48000) {
                return fail("not mono 16-bit PCM: format " + std::to_string(format) + ", " +
                            std::to_string(channels) + " channels, " + std::to_string(bits) +
                            " bits, rate " + std::to_string(wav.rate));
            }
            sawFormat = true;
        } else if (id == "data") {
            if (!sawFormat) {
                return fail("data before fmt");
            }
            if (body + size != bytes.size()) {
                return fail("data size " + std::to_string(size) + ", file holds " +
                            std::to_string(bytes.size() - body));
            }
            for (std::size_t i = body; i + 1 < body + size; i += 2) {
                wav.samples.push_back(static_cast<int16_t>(Le(bytes, i, 2)));
            }
            return wav;
        }
        at = body + size + (size & 1);
    }
    return fail("no data chunk");
}

bool Quiet(int16_t sample)
{
    return sample <= 300 && sample >= -300;
}

// Longest stretch of quiet samples, in seconds.
double LongestQuiet(const Wav &wav, std::size_t from)
{
    std::size_t longest = 0, run = 0;
    for (std::size_t i = from; i < wav.samples.size(); ++i) {
        run = Quiet(wav.samples[i]) ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return wav.rate == 0 ? 0.0 : static_cast<double>(longest) / wav.rate;
}

// Seconds of quiet from sample `from` to the first sound after it.
double LeadingQuiet(const Wav &wav, std::size_t from)
{
    const auto sound =
        std::find_if_not(wav.samples.begin() + static_cast<long>(from), wav.samples.end(), Quiet);
    const auto quiet = sound - (wav.samples.begin() + static_cast<long>(from));
    return wav.rate == 0 ? 0.0 : static_cast<double>(quiet) / wav.rate;
}

// The quiet stretches of at least `shortest` seconds between two sounds, in
// seconds.  Within one utterance the voice pauses for about 50 ms at most.
std::vector<double> PausesBetweenSounds(const Wav &wav, double shortest)
{
    std::vector<double> pauses;
    std::size_t run = 0;
    bool heard = false;
    for (const int16_t s : wav.samples) {
        if (Quiet(s)) {
            ++run;
            continue;
        }
        const double seconds = static_cast<double>(run) / wav.rate;
        if (heard && seconds >= shortest) {
            pauses.push_back(seconds);
        }
        heard = true;
        run = 0;
    }
    return pauses;
}

class ModuleTest : public ::testing::Test {
protected:
    static constexpr uint32_t kCookie = 0x5EED0001u;

    void SetUp() override
    {
        ASSERT_TRUE(m().error.empty()) << m().error;
        ASSERT_TRUE(folder_.Made());
        dir_ = folder_.Path();
        speechFile_ = dir_ + "/speech.wav";
        setenv("TOLVANE_SPEECH_FILE", speechFile_.c_str(), 1);
        recording::Reset();
    }

    void TearDown() override
    {
        m().Ring(0);
        m().Disconnect();
        recording::Reset();
        unsetenv("TOLVANE_SPEECH_FILE");
    }

    static Module &m() { return Loaded(); }

    static void Register()
    {
        m().SetCallbacks(kCookie, recording::LogSink(), recording::ConnectCallback(),
                         recording::KeyCallback());
        m().registered = true;
    }

    // One pass: rings until the first utterance has begun, then stops, so
    // exactly one utterance is spoken.
    static void RingOnce()
    {
        const std::size_t before = CountLines(kSpeaking);
        m().Ring(1);
        EXPECT_TRUE(recording::WaitForLine(kSpeaking, before + 1, kPatience))
            << "nothing was spoken";
        m().Ring(0);
    }

    // Connects and, with a voice, rings until the worker ends by itself
    // (`ended`), then stops; the result of Connect.
    static int32_t ConnectAndRingUntilTheWorkerEnds(bool &ended)
    {
        const int32_t connected = m().Connect();
        ended = false;
        if (connected == 0) {
            m().SetCallState(1, "201");
            m().Ring(1);
            ended = recording::WaitForLine(kUninitialized, 1, kPatience);
            m().Ring(0);
        }
        return connected;
    }

    static bool WaitUntilLineStartingWith(const std::string &prefix)
    {
        const auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline) {
            for (const std::string &text : recording::Texts()) {
                if (text.rfind(prefix, 0) == 0) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    static std::size_t CountLines(const std::string &text)
    {
        const std::vector<std::string> texts = recording::Texts();
        return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
    }

    const test::TempFolder folder_{"native"};
    std::string dir_;
    std::string speechFile_;
};

TEST_F(ModuleTest, EveryEntryPointResolvesByName)
{
    for (const char *name : kEntryPoints) {
        EXPECT_NE(dlsym(m().handle, name), nullptr) << name;
    }
    // The core's own functions stay inside the module.
    for (const char *name : {"_ZN7tolvane9LogToHostEPKc", "_ZN7tolvane15StartRingThreadEv",
                             "_ZN4CLog6PrintfEPKcz", "_ZN7tolvane4edge5SpeakEPNS0_5VoiceEPKDs"}) {
        EXPECT_EQ(dlsym(m().handle, name), nullptr) << name << " is visible to the host";
    }
}

TEST_F(ModuleTest, FreshlyLoadedModuleDropsLogsUntilSetCallbacks)
{
    if (m().registered) {
        GTEST_SKIP() << "needs a process in which no host has registered yet (ctest runs each "
                        "test in a process of its own)";
    }
    PhoneCapabilities *capabilities = nullptr;
    m().GetPhoneCapabilities(&capabilities);
    ASSERT_NE(capabilities, nullptr);
    EXPECT_EQ(capabilities->reserved, 0u);

    const auto before = Clock::now();
    EXPECT_EQ(m().Ring(0), 0);
    EXPECT_LT(Clock::now() - before, 600ms) << "Ring(0) right after loading waited";
    EXPECT_EQ(m().Connect(), 0);  // "Tolvane: Voice created.\n" goes nowhere
    EXPECT_EQ(m().Disconnect(), 0);
    EXPECT_EQ(m().Connect(), 0);

    Register();
    EXPECT_EQ(m().Disconnect(), 0);
    EXPECT_EQ(recording::Texts(), (std::vector<std::string>{kLoaded, kVoiceReleased}));
    for (const recording::LogLine &line : recording::Lines()) {
        EXPECT_EQ(line.cookie, kCookie);
    }
}

TEST_F(ModuleTest, HostInterfaceAnswersThroughTheLoadedModule)
{
    Register();
    PhoneInterfaceDescription description{-1, -1};
    m().GetPhoneInterfaceDescription(&description);
    EXPECT_EQ(description.major, 1);
    EXPECT_EQ(description.minor, 0);

    PhoneCapabilities *first = nullptr, *second = nullptr;
    m().GetPhoneCapabilities(&first);
    m().GetPhoneCapabilities(&second);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(first, second);

    uint32_t settings[2] = {0xCDCDCDCDu, 0xCDCDCDCDu};
    EXPECT_EQ(m().GetPhoneSettings(reinterpret_cast<PhoneSettings *>(settings)), 0);
    EXPECT_EQ(settings[0], 1u);
    EXPECT_EQ(settings[1], 0xCDCDCDCDu);
    EXPECT_EQ(m().SavePhoneSettings(reinterpret_cast<PhoneSettings *>(settings)), 0);
    EXPECT_EQ(m().SetRegistrationState(3), 0);

    ::testing::internal::CaptureStderr();
    m().ShowSettings(nullptr);
    m().SomeFunction("50% of \xC3\xA9 %s");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[Device DLL] No additional settings.\n[DLL Message] 50% of \xC3\xA9 %s\n");

    ::testing::internal::CaptureStderr();
    m().SetCallbacks(0, recording::LogSink(), recording::ConnectCallback(),
                     recording::KeyCallback());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Assertion failed: cookie && lpLog && lpConnect && lpKey, file Phone, line 59\n");
    EXPECT_EQ(recording::Lines().back().cookie, 0u) << "the given cookie was not stored";
    EXPECT_EQ(recording::Texts(), (std::vector<std::string>{kLoaded, kLoaded}));
    EXPECT_EQ(recording::ConnectCalls(), 0);
    EXPECT_EQ(recording::KeyCalls(), 0);
}

TEST_F(ModuleTest, WholeCallSpeaksIntoTheSpeechFile)
{
    Register();
    ASSERT_EQ(m().Connect(), 0);
    EXPECT_EQ(m().SetCallState(1, "201"), 0);

    RingOnce();
    const std::vector<unsigned char> afterOne = ReadFile(speechFile_);
    const Wav one = ParseWav(afterOne);
    ASSERT_EQ(one.problem, "") << "after the first utterance";
    EXPECT_GT(one.VoicedSeconds(), 0.5)
        << "of " << one.samples.size() << " samples at " << one.rate << " Hz";
    EXPECT_LT(one.samples.size(), one.rate * 20u) << "far too long for one announcement";

    // Another ring appends; the file stays one valid WAV.
    RingOnce();
    const Wav two = ParseWav(ReadFile(speechFile_));
    ASSERT_EQ(two.problem, "") << "after the second utterance";
    EXPECT_EQ(two.rate, one.rate);
    ASSERT_GT(two.samples.size(), one.samples.size()) << "the file did not grow";
    EXPECT_TRUE(std::equal(one.samples.begin(), one.samples.end(), two.samples.begin()))
        << "the first utterance was rewritten";
    EXPECT_GT(two.VoicedSeconds(one.samples.size()), 0.5) << "the appended part is silent";
    EXPECT_EQ(m().Disconnect(), 0);

    // A new voice appends to the same file.
    ASSERT_EQ(m().Connect(), 0);
    RingOnce();
    const Wav three = ParseWav(ReadFile(speechFile_));
    ASSERT_EQ(three.problem, "") << "after the third utterance";
    EXPECT_GT(three.samples.size(), two.samples.size()) << "the file did not grow";
    EXPECT_EQ(m().Disconnect(), 0);

    const std::vector<std::string> ring = {kCreated, kSpeaking, kUninitialized};
    std::vector<std::string> expected = {kLoaded, kVoiceCreated};
    expected.insert(expected.end(), ring.begin(), ring.end());
    expected.insert(expected.end(), ring.begin(), ring.end());
    expected.push_back(kVoiceReleased);
    expected.push_back(kVoiceCreated);
    expected.insert(expected.end(), ring.begin(), ring.end());
    expected.push_back(kVoiceReleased);
    EXPECT_EQ(recording::Texts(), expected);
}

// The speech file is what a listener would have heard: a ring of some seconds
// gives about as many seconds of audio, the announcements with the worker's
// pauses between them.
TEST_F(ModuleTest, RingIsRecordedAsItWouldHaveBeenHeard)
{
    constexpr double kRingSeconds = 5.0;
    Register();
    ASSERT_EQ(m().Connect(), 0);
    m().SetCallState(1, "201");
    m().Ring(1);
    std::this_thread::sleep_for(std::chrono::duration<double>(kRingSeconds));
    m().Ring(0);
    const std::size_t spoken = CountLines(kSpeaking);

    const Wav wav = ParseWav(ReadFile(speechFile_));
    ASSERT_EQ(wav.problem, "");
    const double seconds = static_cast<double>(wav.samples.size()) / wav.rate;
    EXPECT_GT(spoken, 1u);
    EXPECT_GT(seconds, kRingSeconds / 2) << spoken << " utterances";
    EXPECT_LT(seconds, kRingSeconds + 3.0) << spoken << " utterances: the worker did not wait";
    const std::vector<double> pauses = PausesBetweenSounds(wav, 0.08);
    EXPECT_EQ(pauses.size() + 1, spoken) << "one pause between each two of " << spoken
                                         << " utterances: " << ::testing::PrintToString(pauses);
    for (const double pause : pauses) {
        EXPECT_GE(pause, 0.095) << "shorter than the worker's pause";
    }
}

// Between rings the file holds the quiet time too, but never more than two
// seconds of it; a file that someone else emptied, or put in its place,
// starts with the voice.
TEST_F(ModuleTest, SilenceBetweenRingsIsBoundedAndNeverStartsAFile)
{
    Register();
    ASSERT_EQ(m().Connect(), 0);
    m().SetCallState(1, "201");
    RingOnce();
    const std::size_t first = ParseWav(ReadFile(speechFile_)).samples.size();
    std::this_thread::sleep_for(3s);
    RingOnce();
    const Wav two = ParseWav(ReadFile(speechFile_));
    ASSERT_EQ(two.problem, "");
    EXPECT_NEAR(LeadingQuiet(two, first), 2.0, 0.1) << "the three quiet seconds, bounded";
    EXPECT_GT(two.VoicedSeconds(first), 0.5);

    WriteFile(speechFile_, {});
    RingOnce();
    const Wav fresh = ParseWav(ReadFile(speechFile_));
    ASSERT_EQ(fresh.problem, "");
    EXPECT_LT(LeadingQuiet(fresh, 0), 0.05) << "the emptied file starts with silence";
    EXPECT_GT(fresh.VoicedSeconds(), 0.5);

    // Another file put in its place is the one written to.
    const std::string other = dir_ + "/other.wav";
    WriteFile(other, {});
    ASSERT_EQ(std::rename(other.c_str(), speechFile_.c_str()), 0);
    RingOnce();
    const Wav replaced = ParseWav(ReadFile(speechFile_));
    ASSERT_EQ(replaced.problem, "") << "the utterance went into the file that was replaced";
    EXPECT_LT(LeadingQuiet(replaced, 0), 0.05);
    EXPECT_GT(replaced.VoicedSeconds(), 0.5);
}

TEST_F(ModuleTest, CallerDescriptionIsSpokenAsPlainTextNeverAsMarkup)
{
    // Obeyed as markup, this answer would be a four-second silence; read as
    // text, it is words without a long pause.
    recording::ScriptLookup({recording::LookupMode::Answer, 0, "<break time=\"4s\"/>"});
    Register();
    m().SetGetNumberDescriptionCallback(recording::Lookup());
    ASSERT_EQ(m().Connect(), 0);
    m().SetCallState(1, "5551234");
    RingOnce();
    const Wav wav = ParseWav(ReadFile(speechFile_));
    ASSERT_EQ(wav.problem, "");
    ASSERT_FALSE(recording::LookupCalls().empty());
    EXPECT_EQ(recording::LookupCalls()[0].cookie, kCookie);
    EXPECT_EQ(recording::LookupCalls()[0].size, 128);
    EXPECT_GT(wav.VoicedSeconds(), 1.0) << "the markup was not read out";
    EXPECT_LT(LongestQuiet(wav, 0), 2.0) << "a long silence: the text was taken as markup";
}

std::string Repeat(const std::string &text, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

TEST_F(ModuleTest, NoDescriptionHoldsTheVoiceAndEachScriptIsSpokenInALanguageThatReadsIt)
{
    struct Case {
        std::string description;  // at most the 127 bytes the lookup takes
        double longest;           // seconds of the whole utterance
    };
    const Case cases[] = {
        // Spelled out by the English voice these take 28 s, 21 s, 30 s and a
        // minute: cut at the voice's longest utterance.
        {Repeat("\xE7\x8E\x8B", 42), 8.0},
        {std::string(127, '7'), 8.0},
        {Repeat("\xE3\x81\x82", 42), 8.0},
        {Repeat("\xE2\xA3\xBF", 42), 8.0},  // braille, read out by name
        {Repeat("= ", 63), 8.0},
        // Names as they are written, in Mandarin, Russian and Japanese (each
        // over 3 s when spelled, Russian 16 s).
        {"\xE7\x8E\x8B\xE5\xB0\x8F\xE6\x98\x8E", 2.6},
        {"\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD \xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE"
         "\xD0\xB2",
         2.6},
        {"\xE3\x81\x82\xE3\x81\x8D\xE3\x81\x93", 2.0},
    };
    Register();
    m().SetGetNumberDescriptionCallback(recording::Lookup());
    ASSERT_EQ(m().Connect(), 0);
    m().SetCallState(1, "5551234");
    const auto utterance = [this](const std::string &description) {
        recording::ScriptLookup({recording::LookupMode::Answer, 0, description});
        WriteFile(speechFile_, {});  // a fresh file: no silence before it
        RingOnce();
        return ParseWav(ReadFile(speechFile_));
    };
    const Wav alice = utterance("Alice");
    ASSERT_EQ(alice.problem, "");
    for (const Case &c : cases) {
        SCOPED_TRACE(recording::Visible(c.description));
        ASSERT_LE(c.description.size(), 127u);
        const Wav wav = utterance(c.description);
        ASSERT_EQ(wav.problem, "");
        EXPECT_GT(wav.VoicedSeconds(), 0.5);
        EXPECT_LE(wav.samples.size(), static_cast<std::size_t>(c.longest * wav.rate))
            << wav.Seconds() << " s";
        // Nothing of it is left over for the next utterance, which is as
        // long as before.
        EXPECT_NEAR(static_cast<double>(utterance("Alice").samples.size()),
                    static_cast<double>(alice.samples.size()), 0.1 * alice.rate);
    }
}

// A file that is not a WAV of the voice's own layout is never overwritten:
// the utterance fails and is reported.
struct Foreign {
    const char *name;
    std::vector<unsigned char> bytes;
};

std::vector<unsigned char> WavHeader(uint16_t channels, uint32_t rate, uint16_t bits,
                                     uint32_t dataBytes)
{
    std::vector<unsigned char> h(44 + dataBytes, 0x11);
    auto put = [&h](std::size_t at, uint32_t value, int size) {
        for (int i = 0; i < size; ++i) {
            h[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
        }
    };
    std::memcpy(&h[0], "RIFF", 4);
    put(4, 36 + dataBytes, 4);
    std::memcpy(&h[8], "WAVEfmt ", 8);
    put(16, 16, 4);
    put(20, 1, 2);
    put(22, channels, 2);
    put(24, rate, 4);
    put(28, rate * channels * bits / 8, 4);
    put(32, static_cast<uint32_t>(channels * bits / 8), 2);
    put(34, bits, 2);
    std::memcpy(&h[36], "data", 4);
    put(40, dataBytes, 4);
    return h;
}

std::vector<unsigned char> Prefix(std::vector<unsigned char> bytes, std::size_t length)
{
    bytes.resize(length);
    return bytes;
}

class ForeignFileTest : public ModuleTest, public ::testing::WithParamInterface<Foreign> {};

TEST_P(ForeignFileTest, IsLeftUntouchedAndTheUtteranceFails)
{
    const std::vector<unsigned char> original = GetParam().bytes;
    WriteFile(speechFile_, original);
    Register();
    ASSERT_EQ(m().Connect(), 0);
    m().SetCallState(1, "201");
    m().Ring(1);
    ASSERT_TRUE(recording::WaitForLine(kUninitialized, 1, kPatience));
    m().Ring(0);

    const std::vector<std::string> texts = recording::Texts();
    ASSERT_EQ(texts.size(), 6u) << ::testing::PrintToString(texts);
    EXPECT_EQ(texts[3], kSpeaking);
    const std::string &report = texts[4];
    const std::string prefix = log_text::kSpeakFailedPrefix;
    EXPECT_EQ(report.compare(0, prefix.size(), prefix), 0) << recording::Visible(report);
    EXPECT_TRUE(report.size() > 3 && report.compare(report.size() - 3, 3, ".\n\n") == 0)
        << recording::Visible(report);
    EXPECT_EQ(report.find("rc = 0 "), std::string::npos) << recording::Visible(report);
    EXPECT_EQ(texts[5], kUninitialized);
    EXPECT_TRUE(ReadFile(speechFile_) == original) << "the existing file was changed";

    // The voice was given up: Disconnect has nothing to release.
    recording::ClearLines();
    EXPECT_EQ(m().Disconnect(), 0);
    EXPECT_TRUE(recording::Lines().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, ForeignFileTest,
    ::testing::Values(Foreign{"StereoWav", WavHeader(2, 44100, 16, 400)},
                      Foreign{"EightBitWav", WavHeader(1, 22050, 8, 100)},
                      Foreign{"OtherRateWav", WavHeader(1, 8000, 16, 100)},
                      Foreign{"TextFile", std::vector<unsigned char>({'n', 'o', 't', ' ', 'a', ' ',
                                                                      'w', 'a', 'v', '\n'})},
                      Foreign{"TruncatedHeader", Prefix(WavHeader(1, 22050, 16, 0), 20)}),
    [](const ::testing::TestParamInfo<Foreign> &info) { return std::string(info.param.name); });

TEST_F(ModuleTest, EmptyExistingSpeechFileBecomesAWav)
{
    WriteFile(speechFile_, {});
    Register();
    ASSERT_EQ(m().Connect(), 0);
    m().SetCallState(1, "201");
    RingOnce();
    const Wav wav = ParseWav(ReadFile(speechFile_));
    EXPECT_EQ(wav.problem, "");
    EXPECT_GT(wav.VoicedSeconds(), 0.5);
}

TEST_F(ModuleTest, SpeechFileThatCannotBeWrittenFailsTheUtterance)
{
    const std::string unwritable = dir_ + "/missing-directory/speech.wav";
    setenv("TOLVANE_SPEECH_FILE", unwritable.c_str(), 1);
    Register();
    ASSERT_EQ(m().Connect(), 0);
    m().SetCallState(1, "201");
    m().Ring(1);
    ASSERT_TRUE(recording::WaitForLine(kUninitialized, 1, kPatience));
    m().Ring(0);
    const std::vector<std::string> texts = recording::Texts();
    ASSERT_EQ(texts.size(), 6u) << ::testing::PrintToString(texts);
    EXPECT_EQ(texts[4].rfind(log_text::kSpeakFailedPrefix, 0), 0u) << recording::Visible(texts[4]);
    EXPECT_EQ(texts[4].find("rc = 0 "), std::string::npos) << recording::Visible(texts[4]);
    EXPECT_EQ(texts[5], kUninitialized);
}

// A file that cannot grow (a full disk; here a file size limit) takes what
// fits, wherever the utterance is when it fills up (in its first buffer, just
// after it, half-way): the header counts exactly the whole samples written, a
// sample cut in two is dropped, and the utterance fails with the system's
// errno.
struct FullDisk {
    const char *name;
    rlim_t limit;  // odd: the last sample is cut in two
};

class FullSpeechFileTest : public ModuleTest, public ::testing::WithParamInterface<FullDisk> {};

TEST_P(FullSpeechFileTest, StaysAWavOfWhatWasWritten)
{
    const rlim_t limit = GetParam().limit;
    struct rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    if (before.rlim_max != RLIM_INFINITY && before.rlim_max < limit) {
        GTEST_SKIP() << "the file size limit is lower than the test's";
    }
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = before;
    limited.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    Register();
    bool ended = false;
    const int32_t connected = ConnectAndRingUntilTheWorkerEnds(ended);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    ASSERT_EQ(connected, 0);
    ASSERT_TRUE(ended);
    const std::vector<std::string> texts = recording::Texts();
    ASSERT_EQ(texts.size(), 6u) << ::testing::PrintToString(texts);
    EXPECT_EQ(texts[4], "Couldn't speak with voice, rc = 27 = 0x0000001B.\n\n");  // EFBIG
    const std::vector<unsigned char> bytes = ReadFile(speechFile_);
    EXPECT_EQ(bytes.size(), limit - 1);
    const Wav wav = ParseWav(bytes);
    EXPECT_EQ(wav.problem, "");
    EXPECT_EQ(wav.samples.size(), (limit - 1 - 44) / 2);

    // What was written stays: the next utterance, into a file with room,
    // comes after it.
    m().Disconnect();
    ASSERT_EQ(m().Connect(), 0);
    RingOnce();
    const Wav grown = ParseWav(ReadFile(speechFile_));
    ASSERT_EQ(grown.problem, "");
    ASSERT_GT(grown.samples.size(), wav.samples.size());
    EXPECT_TRUE(std::equal(wav.samples.begin(), wav.samples.end(), grown.samples.begin()));
    EXPECT_GT(grown.VoicedSeconds(wav.samples.size()), 0.5);
}

INSTANTIATE_TEST_SUITE_P(Limits, FullSpeechFileTest,
                         // The engine's buffers hold about 1,100 samples (2,200 bytes).
                         ::testing::Values(FullDisk{"InTheFirstBuffer", 1001},
                                           FullDisk{"AfterTheFirstBuffer", 3045},
                                           FullDisk{"HalfWay", 30001}),
                         [](const ::testing::TestParamInfo<FullDisk> &info) {
                             return std::string(info.param.name);
                         });

// A stop that comes while the first buffer is being written waits for the
// whole utterance, which goes into the file whole.
TEST_F(ModuleTest, RingZeroDuringTheFirstBufferWaitsForTheWholeUtterance)
{
    Register();
    ASSERT_EQ(m().Connect(), 0);
    m().SetCallState(1, "201");
    RingOnce();
    const double alone = ParseWav(ReadFile(speechFile_)).Seconds();
    WriteFile(speechFile_, {});  // the next utterance starts the file: no silence before it

    m().Ring(1);
    ASSERT_TRUE(WaitUntil([this] { return FileSize(speechFile_) > 44; }, kPatience,
                          std::chrono::milliseconds(1)));
    const auto firstSamples = Clock::now();
    m().Ring(0);
    const double waited = std::chrono::duration<double>(Clock::now() - firstSamples).count();
    const Wav wav = ParseWav(ReadFile(speechFile_));
    ASSERT_EQ(wav.problem, "");
    EXPECT_NEAR(wav.Seconds(), alone, alone * 0.05) << "the utterance was cut short";
    EXPECT_GT(wav.VoicedSeconds(), 0.5);
    // Its pause after it is 100 ms: the utterance was heard before Ring(0)
    // returned.
    EXPECT_GE(waited, alone) << "Ring(0) returned before the utterance had been heard";
    EXPECT_EQ(CountLines(kSpeaking), 2u);
    EXPECT_EQ(CountLines(kUninitialized), 2u);
}

// Speak returns when the utterance's own samples have been heard, however
// long the file was quiet before it: the silence written ahead of it is what
// a listener heard before it, not part of its playing.  So Ring(0), given as
// soon as it speaks, returns after the utterance and its pause.
TEST_F(ModuleTest, SpeakReturnsWhenItsOwnSamplesHaveBeenHeardAfterAGap)
{
    Register();
    ASSERT_EQ(m().Connect(), 0);
    m().SetCallState(1, "201");
    RingOnce();
    const Wav alone = ParseWav(ReadFile(speechFile_));
    ASSERT_EQ(alone.problem, "");
    const double ownQuiet = LeadingQuiet(alone, 0);  // the engine's own start
    for (const double gap : {0.6, 1.1, 1.7}) {
        SCOPED_TRACE("after " + std::to_string(gap) + " s of quiet");
        const std::size_t before = ParseWav(ReadFile(speechFile_)).samples.size();
        std::this_thread::sleep_for(std::chrono::duration<double>(gap));  // the phone is quiet
        recording::ClearLines();
        m().Ring(1);
        ASSERT_TRUE(recording::WaitForLine(kSpeaking, 1, kPatience));
        m().Ring(0);
        const auto returned = Clock::now();
        const std::vector<recording::LogLine> lines = recording::Lines();
        ASSERT_EQ(recording::Texts(),
                  (std::vector<std::string>{kCreated, kSpeaking, kUninitialized}));
        const Wav wav = ParseWav(ReadFile(speechFile_));
        ASSERT_EQ(wav.problem, "");
        const double silence = LeadingQuiet(wav, before) - ownQuiet;
        const double own = wav.Seconds(before) - silence;
        EXPECT_GE(silence, gap) << "the quiet time is in the file";
        EXPECT_NEAR(own, alone.Seconds(), alone.Seconds() * 0.05);
        // The worker logs its last line 100 ms after Speak has returned.
        const double speaking =
            std::chrono::duration<double>(lines[2].at - lines[1].at).count() - 0.1;
        EXPECT_LT(speaking, own + 0.3) << "Speak took the silence before the utterance as "
                                          "part of it: "
                                       << silence << " s of silence, " << own << " s of speech";
        EXPECT_GE(std::chrono::duration<double>(returned - lines[1].at).count(), own + 0.1)
            << "Ring(0) returned before the utterance and its pause";
    }
}

// The speak failure's line goes through the registration the host has made
// by then: a host that registers again (a new log, a new cookie) gets the
// next failure's line at its new log with its new cookie, and a host that
// registers only after a failure gets the failures after it.
class SpeakFailureLogTest : public ModuleTest, public ::testing::WithParamInterface<bool> {
protected:
    static constexpr uint32_t kNewCookie = 0x5EED0002u;

    // A ring whose utterance fails (the speech file is not a WAV); the
    // lookup tells when the pass has begun, with or without a log.
    static void RingIntoAFailure()
    {
        const std::size_t lookups = recording::LookupCalls().size();
        ASSERT_EQ(m().Connect(), 0);
        m().Ring(1);
        ASSERT_TRUE(
            WaitUntil([lookups] { return recording::LookupCalls().size() > lookups; }, kPatience));
        m().Ring(0);  // returns once the worker has reported the failure
    }
};

TEST_P(SpeakFailureLogTest, GoesToTheLogRegisteredAtTheTime)
{
    if (m().registered) {
        GTEST_SKIP() << "needs a process in which nothing has been logged yet (ctest runs each "
                        "test in a process of its own)";
    }
    const bool registeredFirst = GetParam();
    WriteFile(speechFile_, {'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v'});
    m().SetGetNumberDescriptionCallback(recording::Lookup());
    m().SetCallState(1, "201");
    if (registeredFirst) {
        Register();
    }
    RingIntoAFailure();
    m().SetCallbacks(kNewCookie, recording::OtherLogSink(), recording::ConnectCallback(),
                     recording::KeyCallback());
    m().registered = true;
    RingIntoAFailure();

    const std::string failure = "Couldn't speak with voice, rc = 22 = 0x00000016.\n\n";  // EINVAL
    std::vector<recording::LogLine> failures;
    for (const recording::LogLine &line : recording::Lines()) {
        if (line.text == failure) {
            failures.push_back(line);
        }
    }
    ASSERT_EQ(failures.size(), registeredFirst ? 2u : 1u)
        << ::testing::PrintToString(recording::Texts());
    EXPECT_EQ(failures.back().sink, 1) << "the second failure went to the replaced log";
    EXPECT_EQ(failures.back().cookie, kNewCookie);
    if (registeredFirst) {
        EXPECT_EQ(failures.front().sink, 0);
        EXPECT_EQ(failures.front().cookie, kCookie);
    }
}

INSTANTIATE_TEST_SUITE_P(Registrations, SpeakFailureLogTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "RegisteredAgain"
                                                           : "FirstRegisteredAfterAFailure");
                         });

TEST_F(ModuleTest, HostMayUnloadRightAfterRingZeroOnTheSpeakFailurePath)
{
    // On a speak failure the worker marks itself done before its last steps
    // (leaving the apartment, its last line); a host that stops the ringing
    // and unloads at once must not pull the code out from under it.
    WriteFile(speechFile_, {'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v'});
    Register();
    ASSERT_EQ(m().Connect(), 0);
    m().SetCallState(1, "201");
    m().Ring(1);
    ASSERT_TRUE(WaitUntilLineStartingWith(log_text::kSpeakFailedPrefix));
    m().Ring(0);
    ASSERT_EQ(dlclose(m().handle), 0) << dlerror();
    m().handle = nullptr;

    EXPECT_TRUE(recording::WaitForLine(kUninitialized, 1, kPatience))
        << "the worker did not finish after the module was closed";
    void *again = dlopen(TOLVANE_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(again, nullptr) << "the module was unloaded under its worker";
    m().handle = again != nullptr ? again : dlopen(TOLVANE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    PhoneInterfaceDescription description{0, 0};
    m().GetPhoneInterfaceDescription(&description);
    EXPECT_EQ(description.major, 1);
}

bool SoundDevicePresent()
{
    struct stat info;
    if (stat("/dev/snd", &info) == 0) {
        return true;
    }
    if (std::getenv("PULSE_SERVER") != nullptr) {
        return true;
    }
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr && stat((std::string(runtime) + "/pulse/native").c_str(), &info) == 0;
}

// Without a sound device the utterance fails with the voice's "no sound
// device" code, and the sound library's complaints stay off the host's
// console: the plug-in speaks to the host only through its log.
TEST_F(ModuleTest, WithoutASoundDeviceSpeakingFailsQuietly)
{
    if (SoundDevicePresent()) {
        GTEST_SKIP()
            << "this machine has a sound device; the failure path needs one that is absent";
    }
    unsetenv("TOLVANE_SPEECH_FILE");
    Register();
    recording::ClearLines();
    ::testing::internal::CaptureStderr();
    bool ended = false;
    const int32_t connected = ConnectAndRingUntilTheWorkerEnds(ended);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    if (connected != 0) {
        EXPECT_EQ(connected, 1);
        EXPECT_EQ(recording::Texts(),
                  (std::vector<std::string>{"Tolvane: Couldn't create voice.\n"}));
        return;
    }
    ASSERT_TRUE(ended) << "the voice went on speaking to a sound device that is not there";
    EXPECT_EQ(recording::Texts(),
              (std::vector<std::string>{
                  kVoiceCreated, kCreated, kSpeaking,
                  "Couldn't speak with voice, rc = 268436991 = 0x100005FF.\n\n", kUninitialized}));

    // A new voice speaking into a file works, and its first utterance holds
    // nothing left over from the one that failed: it is as long as the next.
    setenv("TOLVANE_SPEECH_FILE", speechFile_.c_str(), 1);
    ASSERT_EQ(m().Connect(), 0);
    RingOnce();
    const Wav first = ParseWav(ReadFile(speechFile_));
    ASSERT_EQ(first.problem, "");
    RingOnce();
    const Wav second = ParseWav(ReadFile(speechFile_));
    ASSERT_EQ(second.problem, "");
    // The second ring's pause before its utterance is not part of it.
    const double firstLength = static_cast<double>(first.samples.size());
    const double secondLength = static_cast<double>(second.samples.size()) - firstLength -
                                LeadingQuiet(second, first.samples.size()) * second.rate;
    EXPECT_GT(first.VoicedSeconds(), 0.5);
    EXPECT_NEAR(firstLength / secondLength, 1.0, 0.1)
        << "first utterance " << firstLength << " samples, the same text again " << secondLength;
}

}  // namespace
}  // namespace tolvane::testing
