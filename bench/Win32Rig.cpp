// The Windows rig: the real Tolvane.dll, loaded as a host loads it, speaking
// through the fake SAPI voice registered in this process.
#include <windows.h>

#include <objbase.h>

#include <cstdio>

#include "DllHost.h"
#include "FakeVoice.h"
#include "Rig.h"

namespace tolvane::bench {
namespace {

class Win32Rig : public Rig {
public:
    bool Open()
    {
        if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) || !test::FakeSapi::Register()) {
            std::fprintf(stderr, "the fake voice could not be registered\n");
            return false;
        }
        std::string error;
        if (!plugin_.Load(&error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
        // Load has resolved every entry point.
        plugin = plugin_;
        return true;
    }

    std::string Describe() override
    {
        using WineVersion = const char *(CDECL *)();
        // Through void(*)(), the type that converts to any function pointer.
        const auto version = reinterpret_cast<WineVersion>(reinterpret_cast<void (*)()>(
            GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version")));
        return std::string("Tolvane.dll with a fake SAPI voice (") +
               (version != nullptr ? std::string("Wine ") + version() : "Windows") + ")";
    }
    void SetSpeakDuration(std::chrono::milliseconds duration) override
    {
        speakTime_ = static_cast<DWORD>(duration.count());
        test::FakeSapi::SetSpeakTime(speakTime_);
    }
    std::size_t Utterances() override { return test::FakeSapi::Utterances().size(); }
    Clock::time_point Begun(std::size_t index) override
    {
        return test::FakeSapi::Utterances()[index].started;
    }
    Clock::time_point Ended(std::size_t index) override
    {
        return test::FakeSapi::Utterances()[index].ended;
    }
    void Forget() override
    {
        Sleep(20);  // the worker's last steps after the ring is done
        test::FakeSapi::Reset();
        test::FakeSapi::SetSpeakTime(speakTime_);  // Reset puts it back to 0
    }
    double ProcessCpuSeconds() override
    {
        FILETIME created, exited, kernel, user;
        GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
        auto seconds = [](const FILETIME &time) {
            return static_cast<double>(
                       (static_cast<unsigned long long>(time.dwHighDateTime) << 32) |
                       time.dwLowDateTime) *
                   1e-7;
        };
        return seconds(kernel) + seconds(user);
    }

    // Wine runs every wake-up through its server: the targets are for the
    // native build.
    bool TargetsApply() override { return false; }

private:
    test::Plugin plugin_;
    DWORD speakTime_ = 0;
};

}  // namespace

Rig *MakeRig()
{
    auto *rig = new Win32Rig;
    if (!rig->Open()) {
        delete rig;
        return nullptr;
    }
    return rig;
}

}  // namespace tolvane::bench
