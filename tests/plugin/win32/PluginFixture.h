// A host process with the real Tolvane.dll loaded: COM in the multithreaded
// apartment on the host's thread, the fake system voice registered (unless a
// test asks for the system's own), message boxes and debug output captured
// through the DLL's imports, and every callback recorded.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

#include "DllHost.h"
#include "FakeVoice.h"
#include "ImportPatch.h"
#include "Recorder.h"

namespace tolvane::test {

constexpr uint32_t kCookie = 0xC0FFEE42u;

class PluginFixture : public ::testing::Test {
protected:
    explicit PluginFixture(bool fakeVoice = true) : m_fakeVoice(fakeVoice) {}

    void SetUp() override
    {
        Recorder::Get().Reset();
        FakeSapi::Reset();
        ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        m_comInitialised = true;
        if (m_fakeVoice) {
            ASSERT_TRUE(FakeSapi::Register());
        }
        LoadPlugin();
    }

    void TearDown() override
    {
        if (plugin.module != nullptr) {
            plugin.Ring(0);
            plugin.Disconnect();
            UnloadPlugin();
            EXPECT_TRUE(WaitUntilUnmapped(5000)) << "Tolvane.dll stayed mapped after FreeLibrary";
        }
        if (m_fakeVoice) {
            EXPECT_EQ(0, FakeSapi::OutstandingReferences()) << "voice references leaked";
            EXPECT_EQ(0, FakeSapi::SpeaksAfterRelease()) << "a released voice was spoken with";
            FakeSapi::Revoke();
        }
        if (m_comInitialised) {
            CoUninitialize();
        }
    }

    void LoadPlugin()
    {
        std::string error;
        ASSERT_TRUE(plugin.Load(&error)) << error;
        m_messageBox = std::make_unique<ImportPatch>(
            plugin.module, "USER32.dll", "MessageBoxA",
            reinterpret_cast<const void *>(&Recorder::MessageBoxStandIn));
        m_debugString = std::make_unique<ImportPatch>(
            plugin.module, "KERNEL32.dll", "OutputDebugStringA",
            reinterpret_cast<const void *>(&Recorder::OutputDebugStringStandIn));
        ASSERT_TRUE(m_messageBox->Applied()) << "the DLL does not import USER32!MessageBoxA";
        ASSERT_TRUE(m_debugString->Applied())
            << "the DLL does not import KERNEL32!OutputDebugStringA";
    }

    void UnloadPlugin()
    {
        m_messageBox.reset();
        m_debugString.reset();
        plugin.Unload();
    }

    // SetCallbacks with the recording host and the test cookie; the loaded
    // line is the first one recorded.
    void RegisterHost()
    {
        plugin.SetCallbacks(kCookie, Recorder::Log, Recorder::OnConnect, Recorder::OnKey);
        ASSERT_EQ(1u, Recorder::Get().Lines().size());
    }

    std::vector<std::string> Texts() { return Recorder::Get().Texts(); }

    Plugin plugin;

private:
    bool m_fakeVoice;
    bool m_comInitialised = false;
    std::unique_ptr<ImportPatch> m_messageBox;
    std::unique_ptr<ImportPatch> m_debugString;
};

}  // namespace tolvane::test
