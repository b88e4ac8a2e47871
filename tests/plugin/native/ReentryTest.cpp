// Hosts that call back into the built module from inside its callbacks, and
// hosts that call exit from a callback or from any thread, on the module
// loaded through dlopen and speaking with the real espeak-ng voice.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "LoadedModule.h"
#include "RecordingHost.h"
#include "RecordingReentryHost.h"
#include "Reentry.h"
#include "TempFolder.h"

namespace tolvane::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kCookie = 0x5EED0002u;

// A temporary speech file for the module's voice.
class SpeechFile {
public:
    SpeechFile() : path_(folder_ / "speech.wav")
    {
        setenv("TOLVANE_SPEECH_FILE", path_.c_str(), 1);
    }
    ~SpeechFile() { unsetenv("TOLVANE_SPEECH_FILE"); }
    const std::string &Path() const { return path_; }
    std::size_t Size() const
    {
        struct stat info;
        return stat(path_.c_str(), &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
    }

private:
    const test::TempFolder folder_{"reentry"};
    const std::string path_;
};

// The loaded module speaks into a speech file; only an utterance can be
// made to fail.
class NativeHost : public RecordingReentryHost {
public:
    explicit NativeHost(const SpeechFile &speech) : speech_(speech) {}

    void Register() override
    {
        Loaded().SetCallbacks(kCookie, recording::LogSink(), recording::ConnectCallback(),
                              recording::KeyCallback());
        Loaded().SetGetNumberDescriptionCallback(recording::Lookup());
    }
    bool Inject(reentry::Fault fault) override
    {
        if (fault != reentry::Fault::SpeakUtterance) {
            return false;
        }
        // A file that is not a WAV is never overwritten: the utterance fails.
        std::ofstream(speech_.Path(), std::ios::binary | std::ios::trunc) << "not a wav\n";
        return true;
    }
    void ClearFaults() override { std::remove(speech_.Path().c_str()); }
    std::size_t SpokenSoFar() override { return speech_.Size(); }

private:
    const SpeechFile &speech_;
};

class ModuleReentryTest : public ::testing::TestWithParam<reentry::Case> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Loaded().error.empty()) << Loaded().error;
        recording::Reset();
    }
    void TearDown() override
    {
        Loaded().Ring(0);
        Loaded().Disconnect();
        recording::Reset();
    }
    SpeechFile speech_;
};

TEST_P(ModuleReentryTest, EndsWithTheRingsLinesAndTheNextCallSpeaks)
{
    NativeHost host(speech_);
    reentry::Run(Loaded(), host, GetParam());
}

// The cases whose line needs a fault this host cannot make (voice creation,
// thread, apartment) run in the linked core's suite.
std::vector<reentry::Case> CasesTheModuleCanRun()
{
    std::vector<reentry::Case> cases;
    for (const reentry::Case &c : reentry::kCases) {
        if (c.callback != reentry::Callback::CreateFailedLine &&
            c.callback != reentry::Callback::ThreadFailedLine &&
            c.callback != reentry::Callback::ComFailedLine) {
            cases.push_back(c);
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, ModuleReentryTest, ::testing::ValuesIn(CasesTheModuleCanRun()),
                         [](const ::testing::TestParamInfo<reentry::Case> &info) {
                             return reentry::Name(info.param);
                         });

// --- exit from a callback or any thread --------------------------------------

using reentry::ExitFrom;
using reentry::kExitCode;

// The child's side: a host that rings and calls exit where the case says.
// Returns only on an unexpected turn, with what went wrong.
const char *RunExitingHost(ExitFrom from)
{
    Module &m = Loaded();
    static std::atomic<bool> inLookup{false};
    static std::atomic<bool> hostStopping{false};
    m.SetCallbacks(kCookie, recording::LogSink(), recording::ConnectCallback(),
                   recording::KeyCallback());
    m.SetGetNumberDescriptionCallback(recording::Lookup());
    if (m.Connect() != 0) {
        return "Connect failed";
    }
    m.SetCallState(1, "5551234");
    switch (from) {
        case ExitFrom::LookupWhileHostWaitsInRingZero:
            recording::OnLookup([](const recording::LookupCall &) {
                inLookup.store(true);
                while (!hostStopping.load()) {
                    std::this_thread::sleep_for(1ms);
                }
                std::this_thread::sleep_for(200ms);  // the host is waiting inside Ring(0)
                std::exit(kExitCode);
            });
            m.Ring(1);
            while (!inLookup.load()) {
                std::this_thread::sleep_for(1ms);
            }
            hostStopping.store(true);
            m.Ring(0);
            return "Ring(0) returned although the worker had called exit";
        case ExitFrom::SpeakingLine:
            recording::OnLine([](const recording::LogLine &line) {
                if (line.text == "TTS SAPI Speaking...\n") {
                    std::exit(kExitCode);
                }
            });
            m.Ring(1);
            std::this_thread::sleep_for(std::chrono::seconds(60));
            return "the worker never spoke";
        case ExitFrom::HostThreadMidUtterance:
            m.Ring(1);
            if (!recording::WaitForLine("TTS SAPI Speaking...\n", 1, 60s)) {
                return "the worker never spoke";
            }
            std::exit(kExitCode);
    }
    return "unknown case";
}

class ExitTest : public ::testing::TestWithParam<reentry::ExitCase> {
protected:
    void SetUp() override { ASSERT_TRUE(Loaded().error.empty()) << Loaded().error; }
    SpeechFile speech_;
};

TEST_P(ExitTest, ProcessEndsAtOnce)
{
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        const char *problem = RunExitingHost(GetParam().from);
        std::fprintf(stderr, "child: %s\n", problem);
        std::_Exit(1);
    }
    int status = 0;
    pid_t ended = 0;
    const auto deadline = Clock::now() + 60s;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the process never ended after exit";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), kExitCode);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExitTest, ::testing::ValuesIn(reentry::kExitCases),
                         [](const ::testing::TestParamInfo<reentry::ExitCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tolvane::testing
