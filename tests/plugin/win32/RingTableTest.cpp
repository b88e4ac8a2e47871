// The ring behaviours of tests/plugin/RingBehaviours.h on the real
// Tolvane.dll with the fake system voice; thread creation and the COM
// apartment made to fail through the DLL's imports.
#include <memory>

#include "PluginFixture.h"
#include "RingBehaviours.h"

namespace tolvane::test {
namespace {

using testing::recording::ThreadNumber;

// Takes the place of the DLL's CreateThread import, so its signature and WINAPI convention must
// match the real function. A null return is CreateThread's failure value, and the last error is
// set because the real call reports its reason there.
HANDLE WINAPI FailingCreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID,
                                  DWORD, LPDWORD)
{
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

HRESULT WINAPI FailingCoInitializeEx(LPVOID, DWORD)
{
    // A failing HRESULT that the real CoInitializeEx also gives, when the thread is already in an
    // apartment of another kind.
    return RPC_E_CHANGED_MODE;
}

// Adapts the shared behaviours to the loaded DLL. Calls go straight to the plugin, while scripts
// and observations go through the static state of FakeSapi and the Recorder singleton. The host
// itself owns only the two import patches.
class DllRingHost : public ring::RingHost {
public:
    explicit DllRingHost(Plugin &plugin) : plugin_(plugin) {}

    int32_t Connect() override { return plugin_.Connect(); }
    int32_t Disconnect() override { return plugin_.Disconnect(); }
    int32_t Ring(int32_t state) override { return plugin_.Ring(state); }
    int32_t SetCallState(int32_t state, const char *number) override
    {
        return plugin_.SetCallState(state, number);
    }

    void UseLookup(bool use) override
    {
        plugin_.SetGetNumberDescriptionCallback(use ? Recorder::Lookup : nullptr);
    }
    void ScriptLookup(int32_t result, const std::string &answer) override
    {
        // The terminator is added as a counted one-character string, because appending the literal
        // "\0" would add nothing. "Alice" is therefore scripted as 6 bytes.
        Recorder::Get().SetLookupScript({result, answer + std::string(1, '\0')});
    }
    std::vector<std::string> LookedUp() override
    {
        std::vector<std::string> numbers;
        for (const LookupCall &call : Recorder::Get().Lookups()) {
            numbers.push_back(call.number);
        }
        return numbers;
    }

    void SetSpeakTime(ring::milliseconds time) override
    {
        FakeSapi::SetSpeakTime(static_cast<DWORD>(time.count()));
    }
    void ScriptSpeakResults(const std::vector<int32_t> &results) override
    {
        FakeSapi::ScriptSpeakResults(std::deque<HRESULT>(results.begin(), results.end()));
    }
    void SetCreateResult(int32_t result) override { FakeSapi::SetCreateResult(result); }
    std::vector<ring::Spoken> Utterances() override
    {
        std::vector<ring::Spoken> spoken;
        for (const Utterance &u : FakeSapi::Utterances()) {
            // Thread ids become numbers through the same ThreadNumber as in Lines() and
            // ThisThread(), so a behaviour can compare values from all three.
            spoken.push_back({u.text, ThreadNumber(u.thread), u.started, u.ended});
        }
        return spoken;
    }

    void FailThreadStarts(bool fail) override
    {
        Patch(threads_, fail, "KERNEL32.dll", "CreateThread",
              reinterpret_cast<const void *>(&FailingCreateThread));
    }
    void FailApartment(bool fail) override
    {
        Patch(apartment_, fail, "ole32.dll", "CoInitializeEx",
              reinterpret_cast<const void *>(&FailingCoInitializeEx));
    }
    ring::Figures Counted() override
    {
        ring::Figures figures;
        figures.voicesCreated = FakeSapi::VoicesCreated();
        // Counts references rather than voice objects: one voice held twice would show as 2.
        figures.voicesLive = static_cast<int>(FakeSapi::OutstandingReferences());
        figures.misuses = FakeSapi::SpeaksAfterRelease();
        return figures;
    }

    std::vector<ring::Line> Lines() override
    {
        std::vector<ring::Line> lines;
        for (const LogLine &line : Recorder::Get().Lines()) {
            lines.push_back({line.text, ThreadNumber(line.thread), line.cookie, line.at});
        }
        return lines;
    }
    void ClearLines() override { Recorder::Get().ClearLines(); }
    std::uint64_t ThisThread() override { return ThreadNumber(std::this_thread::get_id()); }
    std::uint32_t Cookie() override { return kCookie; }

    // Every thread that spoke; a worker without a voice has ended with its
    // last line.
    bool WaitForWorkersToEnd(ring::milliseconds timeout) override
    {
        // SetUp calls KeepSpeakingThreads before a behaviour can ring, ahead of this wait.
        return FakeSapi::WaitForSpeakingThreadsToEnd(static_cast<DWORD>(timeout.count()));
    }
    // Wine's sleeps may end up to a timer tick early.
    ring::milliseconds SleepSlack() override { return ring::milliseconds(15); }
    ring::milliseconds CallStateWaitMin() override { return ring::milliseconds(800); }

private:
    void Patch(std::unique_ptr<ImportPatch> &patch, bool on, const char *dll, const char *name,
               const void *standIn)
    {
        if (!on) {
            patch.reset();
            return;
        }
        patch = std::make_unique<ImportPatch>(plugin_.module, dll, name, standIn);
        ASSERT_TRUE(patch->Applied()) << "the DLL does not import " << dll << "!" << name;
    }

    Plugin &plugin_;
    // Null while the real import is in use. Separate patches let each failure be switched without
    // touching the other.
    std::unique_ptr<ImportPatch> threads_;
    std::unique_ptr<ImportPatch> apartment_;
};

class DllRing : public PluginFixture, public ::testing::WithParamInterface<ring::Behaviour> {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        FakeSapi::KeepSpeakingThreads();
        RegisterHost();
        // Comes last, so that lines logged during setup and registration are not counted by the
        // behaviour.
        Recorder::Get().ClearLines();
    }
};

TEST_P(DllRing, Behaves)
{
    // Local to the test body, so a patch left on by a behaviour is destroyed before the fixture's
    // TearDown runs.
    DllRingHost host(plugin);
    GetParam().run(host);
}

// Makes one test per table entry, with ring::Name supplying the suffix; googletest needs these
// suffixes to be unique.
INSTANTIATE_TEST_SUITE_P(Table, DllRing, ::testing::ValuesIn(ring::kBehaviours), ring::Name);

}  // namespace
}  // namespace tolvane::test
