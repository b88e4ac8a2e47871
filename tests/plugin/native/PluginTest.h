// The fixture every suite of the directly linked core builds on.  The
// plug-in's state is process-wide, so each test starts from a registered
// recording host and a cleared call record, and leaves the plug-in Idle: the
// ringing stopped, the voice released, no worker left running, the fakes
// reset.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "FakeEdge.h"
#include "RecordingHost.h"
#include "Waiting.h"
#include "tolvane/PhonePlugin.h"

namespace tolvane::testing {

using namespace std::chrono_literals;

// Generous bound for anything that should happen "at once" or "soon": far
// above what a loaded machine needs, far below the one-second call-state wait
// it is often told apart from.
constexpr milliseconds kSoon{600};
// Bound for waits that must end eventually.
constexpr milliseconds kPatience{10000};

class PluginTest : public ::testing::Test {
protected:
    static constexpr uint32_t kCookie = 0x7E57C0DEu;

    void SetUp() override
    {
        fake::Reset();
        recording::Reset();
        SetCallbacks(kCookie, recording::LogSink(), recording::ConnectCallback(),
                     recording::KeyCallback());
        SetGetNumberDescriptionCallback(nullptr);
        SetCallState(0, "");
        recording::ClearLines();
    }

    void TearDown() override
    {
        Ring(0);
        Disconnect();
        EXPECT_TRUE(fake::WaitForWorkersToEnd(kPatience)) << "a ring worker was still running";
        fake::Reset();
        recording::Reset();
    }

    // Waits until the fake voice has begun `count` utterances.
    static bool WaitForUtterancesBegun(std::size_t count, milliseconds timeout = kPatience)
    {
        return WaitUntil([count] { return fake::Utterances().size() >= count; }, timeout);
    }
};

}  // namespace tolvane::testing
