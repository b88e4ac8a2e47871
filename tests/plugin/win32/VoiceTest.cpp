// Connect and Disconnect of the real Tolvane.dll with the fake system voice.
#include "PluginFixture.h"

namespace tolvane::test {
namespace {

class Voice : public PluginFixture {};

// Arguments of one CoCreateInstance call and the thread that made it. The GUIDs are held by value
// because the call passes them by reference.
struct Creation {
    CLSID clsid;
    bool outer;
    DWORD context;
    IID iid;
    DWORD thread;
};
// Nothing empties this list, so a second test that installs the recorder has to clear it before
// counting entries.
std::vector<Creation> g_creations;
void *g_realCoCreateInstance = nullptr;

HRESULT WINAPI RecordingCoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid,
                                         LPVOID *out)
{
    // Recorded before the call is forwarded, so a creation that fails is listed too.
    g_creations.push_back({clsid, outer != nullptr, context, iid, GetCurrentThreadId()});
    using Fn = HRESULT(WINAPI *)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID *);
    return reinterpret_cast<Fn>(g_realCoCreateInstance)(clsid, outer, context, iid, out);
}

TEST_F(Voice, ConnectCreatesTheSpeechVoiceAsTheSystemExpects)
{
    RegisterHost();
    ImportPatch patch(plugin.module, "ole32.dll", "CoCreateInstance",
                      reinterpret_cast<const void *>(&RecordingCoCreateInstance));
    ASSERT_TRUE(patch.Applied());
    // Must be set before Connect, because the recorder forwards through this pointer.
    g_realCoCreateInstance = patch.Original();

    EXPECT_EQ(0, plugin.Connect());
    ASSERT_EQ(1u, g_creations.size());
    EXPECT_TRUE(IsEqualGUID(kClsidSpVoice, g_creations[0].clsid));
    EXPECT_FALSE(g_creations[0].outer);
    // 7 is 1 + 2 + 4: in-process server, in-process handler and local server, without the remote
    // server.
    EXPECT_EQ(7u, g_creations[0].context);
    EXPECT_TRUE(IsEqualGUID(kIidISpVoice, g_creations[0].iid));
    EXPECT_EQ(GetCurrentThreadId(), g_creations[0].thread);
    EXPECT_EQ(1, FakeSapi::VoicesCreated());
    EXPECT_EQ(1, FakeSapi::OutstandingReferences());

    EXPECT_EQ(0, plugin.Disconnect());
    EXPECT_EQ(0, FakeSapi::OutstandingReferences());
    const std::vector<LogLine> lines = Recorder::Get().Lines();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("Tolvane: Voice created.\n", lines[1].text);
    EXPECT_EQ("Tolvane: Voice released.", lines[2].text);
    // The cookie and thread checks show that the log callback runs synchronously on the thread
    // calling the plug-in.
    for (const LogLine &line : lines) {
        EXPECT_EQ(kCookie, line.cookie);
        EXPECT_EQ(std::this_thread::get_id(), line.thread);
    }
}

TEST_F(Voice, ConnectTwiceKeepsTheOneVoiceAndDisconnectTwiceReleasesOnce)
{
    RegisterHost();
    EXPECT_EQ(0, plugin.Disconnect());  // nothing held: nothing said
    EXPECT_EQ(0, plugin.Connect());
    // The second Connect reports success too, but creates no voice and logs nothing, hence three
    // lines in total below.
    EXPECT_EQ(0, plugin.Connect());
    EXPECT_EQ(1, FakeSapi::VoicesCreated());
    EXPECT_EQ(1, FakeSapi::OutstandingReferences());
    EXPECT_EQ(0, plugin.Disconnect());
    EXPECT_EQ(0, FakeSapi::OutstandingReferences());
    EXPECT_EQ(0, plugin.Disconnect());
    const std::vector<std::string> texts = Texts();
    ASSERT_EQ(3u, texts.size());
    EXPECT_EQ("Tolvane: Voice created.\n", texts[1]);
    EXPECT_EQ("Tolvane: Voice released.", texts[2]);
}

TEST_F(Voice, FailedConnectLogsLeavesTheHostsComAloneAndCanBeRetried)
{
    RegisterHost();
    for (HRESULT failure : {E_OUTOFMEMORY, E_FAIL, REGDB_E_CLASSNOTREG}) {
        SCOPED_TRACE(failure);
        FakeSapi::SetCreateResult(failure);
        EXPECT_EQ(1, plugin.Connect());
        EXPECT_EQ("Tolvane: Couldn't create voice.\n", Texts().back());
        // The host thread's own COM initialisation is still in place.
        EXPECT_EQ(S_FALSE, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        // S_FALSE still raises the thread's COM count. Without this balancing call, the next round
        // would see S_FALSE even if Connect had undone the host's own initialisation.
        CoUninitialize();
        EXPECT_EQ(0, plugin.Disconnect());
        EXPECT_EQ("Tolvane: Couldn't create voice.\n", Texts().back());
    }
    FakeSapi::SetCreateResult(S_OK);
    EXPECT_EQ(0, plugin.Connect());
    EXPECT_EQ("Tolvane: Voice created.\n", Texts().back());
    EXPECT_EQ(1, FakeSapi::VoicesCreated());
    // One line from before the first Connect, three failures and one creation make five; the
    // Disconnect calls in the loop add none.
    EXPECT_EQ(5u, Texts().size());
}

}  // namespace
}  // namespace tolvane::test
