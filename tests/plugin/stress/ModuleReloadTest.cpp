// The real module loaded by a host with dlopen, rung with the espeak-ng voice
// writing into a temporary WAV file, and unloaded and reloaded right after
// Ring(0), or while a worker still runs.  TOLVANE_RELOAD_CYCLES sets the
// number of load/unload cycles.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "StressHost.h"
#include "TempFolder.h"
#include "tolvane/PhoneEntryPoints.h"

namespace tolvane::stress {
namespace {

using namespace std::chrono_literals;

constexpr milliseconds kPatience{30000};

// The entry points of one loaded instance, found by name.
struct Module : PluginEntryPoints {
    void *handle = nullptr;

    bool Load()
    {
        handle = dlopen(TOLVANE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            ADD_FAILURE() << dlerror();
            return false;
        }
        return Resolve([this](const char *name) { return dlsym(handle, name); }).empty();
    }

    void Unload()
    {
        EXPECT_EQ(dlclose(handle), 0) << dlerror();
        handle = nullptr;
    }
};

bool WaitForCount(const char *text, int count)
{
    const auto deadline = Clock::now() + kPatience;
    while (Snapshot().Count(text) < count) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

long FileSize(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

class ModuleReloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder_.Made());
        dir_ = folder_.Path();
        wav_ = dir_ + "/speech.wav";
        setenv("TOLVANE_SPEECH_FILE", wav_.c_str(), 1);
        ResetHost();
        MarkHostThread();
    }

    void TearDown() override
    {
        const Tally tally = Snapshot();
        for (const std::string &line : tally.foreign) {
            ADD_FAILURE() << "not one of the plug-in's texts: \"" << line << "\"";
        }
        EXPECT_EQ(tally.wrongCookie, 0);
    }

    const test::TempFolder folder_{"reload"};
    std::string dir_;
    std::string wav_;
};

// Each cycle: load, register, connect, ring until an utterance is heard,
// Ring(0) and unload at once; the reloaded instance then releases the voice
// (or, every other cycle, Disconnect comes before the unload).
TEST_F(ModuleReloadTest, UnloadAndReloadRightAfterRingZero)
{
    const int cycles = static_cast<int>(EnvNumber("TOLVANE_RELOAD_CYCLES", 6));
    long wavSize = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        Module module;
        ASSERT_TRUE(module.Load());
        module.SetCallbacks(kCookieA, Sink(true), Unused(), Unused());
        ASSERT_EQ(module.Connect(), 0) << "the espeak-ng voice could not be created";
        module.SetCallState(1, "201");
        ASSERT_EQ(module.Ring(1), 0);
        // The second pass begins only after the first utterance is written.
        ASSERT_TRUE(WaitForCount(kSpeaking, Snapshot().Count(kSpeaking) + 2));
        ASSERT_EQ(module.Ring(0), 0);
        const bool disconnectFirst = cycle % 2 == 1;
        if (disconnectFirst) {
            ASSERT_EQ(module.Disconnect(), 0);
        }
        module.Unload();

        Module again;
        ASSERT_TRUE(again.Load());
        ASSERT_EQ(again.Disconnect(), 0);
        EXPECT_EQ(Snapshot().Count(kVoiceReleased), cycle + 1) << "the voice was not released";
        again.Unload();

        EXPECT_GT(FileSize(wav_), wavSize) << "nothing was spoken into " << wav_;
        wavSize = FileSize(wav_);
    }
    const Tally tally = Snapshot();
    EXPECT_EQ(tally.Count(kLoaded), cycles);
    EXPECT_EQ(tally.Count(kVoiceCreated), cycles);
    EXPECT_EQ(tally.Count(kRingThreadCreated), cycles);
    EXPECT_EQ(tally.Count(kUninitialized), cycles);
    EXPECT_EQ(tally.SpeakFailures(), 0);
}

// Outside the host contract: the host unloads while the worker still rings.
// The worker goes on safely; the reloaded instance stops and releases it.
TEST_F(ModuleReloadTest, UnloadWhileRingingThenReloadAndStop)
{
    Module module;
    ASSERT_TRUE(module.Load());
    module.SetCallbacks(kCookieA, Sink(true), Unused(), Unused());
    ASSERT_EQ(module.Connect(), 0);
    module.SetCallState(1, "42");
    ASSERT_EQ(module.Ring(1), 0);
    ASSERT_TRUE(WaitForCount(kSpeaking, 1));
    module.Unload();
    ASSERT_TRUE(WaitForCount(kSpeaking, 3)) << "the worker stopped with the unload";

    Module again;
    ASSERT_TRUE(again.Load());
    ASSERT_EQ(again.Ring(0), 0);
    EXPECT_EQ(Snapshot().Count(kUninitialized), 1);
    ASSERT_EQ(again.Disconnect(), 0);
    EXPECT_EQ(Snapshot().Count(kVoiceReleased), 1);
    // The reloaded instance rings again as a fresh one would.
    again.SetCallbacks(kCookieB, Sink(false), Unused(), Unused());
    ASSERT_EQ(again.Connect(), 0);
    ASSERT_EQ(again.Ring(1), 0);
    ASSERT_TRUE(WaitForCount(kSpeaking, Snapshot().Count(kSpeaking) + 1));
    ASSERT_EQ(again.Ring(0), 0);
    ASSERT_EQ(again.Disconnect(), 0);
    again.Unload();
    EXPECT_EQ(Snapshot().Count(kUninitialized), 2);
}

}  // namespace
}  // namespace tolvane::stress
