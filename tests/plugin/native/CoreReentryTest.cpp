// Hosts that call back into the core from inside its callbacks, with the
// scripted platform: every line the plug-in logs, the failure lines included,
// since here every platform service can be made to fail.
#include <gtest/gtest.h>

#include "PluginTest.h"
#include "RecordingReentryHost.h"
#include "Reentry.h"
#include "tolvane/PhoneEntryPoints.h"

namespace tolvane::testing {
namespace {

// The linked core's entry points, called as a host calls the loaded module's.
PluginEntryPoints LinkedCore()
{
    PluginEntryPoints core;
#define TOLVANE_LINKED_ENTRY_POINT(name, bytes) core.name = &::name;
    TOLVANE_ENTRY_POINTS(TOLVANE_LINKED_ENTRY_POINT)
#undef TOLVANE_LINKED_ENTRY_POINT
    return core;
}

class CoreHost : public RecordingReentryHost {
public:
    explicit CoreHost(uint32_t cookie) : cookie_(cookie) {}

    void Register() override
    {
        SetCallbacks(cookie_, recording::LogSink(), recording::ConnectCallback(),
                     recording::KeyCallback());
        SetGetNumberDescriptionCallback(recording::Lookup());
    }
    bool Inject(reentry::Fault fault) override
    {
        switch (fault) {
            case reentry::Fault::CreateVoice:
                fake::SetCreateResult(static_cast<int32_t>(0x80040154u));
                break;
            case reentry::Fault::StartThread:
                fake::FailThreadStarts(1);
                break;
            case reentry::Fault::JoinApartment:
                fake::SetJoinResult(static_cast<int32_t>(0x80010106u));
                break;
            case reentry::Fault::SpeakUtterance:
                fake::ScriptSpeakResults({static_cast<int32_t>(0x80004005u)});
                break;
        }
        return true;
    }
    void ClearFaults() override
    {
        fake::SetCreateResult(0);
        fake::FailThreadStarts(0);
        fake::SetJoinResult(0);
        fake::ScriptSpeakResults({});
    }
    std::size_t SpokenSoFar() override { return fake::Utterances().size(); }

private:
    uint32_t cookie_;
};

class CoreReentryTest : public PluginTest, public ::testing::WithParamInterface<reentry::Case> {};

TEST_P(CoreReentryTest, EndsWithTheCallsLinesAndTheNextCallSpeaks)
{
    fake::SetSpeakDuration(5ms);
    PluginEntryPoints core = LinkedCore();
    CoreHost host(kCookie);
    reentry::Run(core, host, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, CoreReentryTest, ::testing::ValuesIn(reentry::kCases),
                         [](const ::testing::TestParamInfo<reentry::Case> &info) {
                             return reentry::Name(info.param);
                         });

}  // namespace
}  // namespace tolvane::testing
