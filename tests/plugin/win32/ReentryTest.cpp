// Hosts that call back into the real Tolvane.dll from inside its callbacks,
// and hosts that call exit from a callback or from any thread (each in a
// child process of its own).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "PluginFixture.h"
#include "Reentry.h"

namespace tolvane::test {
namespace {

using namespace std::chrono_literals;

// Stand-ins for the DLL's CreateThread and CoInitializeEx imports: the next
// call fails, later ones go to the system's function.
std::atomic<int> g_threadFailures{0};
void *g_createThread = nullptr;
std::atomic<int> g_joinFailures{0};
void *g_coInitializeEx = nullptr;

HANDLE WINAPI CreateThreadFailingOnce(LPSECURITY_ATTRIBUTES security, SIZE_T stack,
                                      LPTHREAD_START_ROUTINE start, LPVOID argument, DWORD flags,
                                      LPDWORD id)
{
    // Reads and clears the counter in one step, so when two threads call together just one of them
    // fails. Set to 1, the first call gets 1 and fails, and the next gets 0 and goes through.
    if (g_threadFailures.exchange(0) > 0) {
        // A caller that asks GetLastError finds a reason, as it would after a real failure.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return reinterpret_cast<decltype(&CreateThread)>(g_createThread)(security, stack, start,
                                                                     argument, flags, id);
}

HRESULT WINAPI CoInitializeExFailingOnce(LPVOID reserved, DWORD model)
{
    if (g_joinFailures.exchange(0) > 0) {
        // The system is not called, so the thread has joined no apartment and owes no
        // CoUninitialize.
        return RPC_E_CHANGED_MODE;
    }
    return reinterpret_cast<decltype(&CoInitializeEx)>(g_coInitializeEx)(reserved, model);
}

// Connects the reentry cases to the real DLL and the fake voice. The patches are members, so they
// are undone when the host object goes at the end of the test body, before TearDown unloads the
// module whose slots they hold.
class ReentryDllHost : public reentry::ReentryHost {
public:
    explicit ReentryDllHost(Plugin &plugin) : plugin_(plugin) {}

    void Register() override
    {
        plugin_.SetCallbacks(kCookie, Recorder::Log, Recorder::OnConnect, Recorder::OnKey);
        plugin_.SetGetNumberDescriptionCallback(Recorder::Lookup);
    }
    // Arms one fault and tells whether that worked. The two import faults give false when the DLL
    // does not import the function by name.
    bool Inject(reentry::Fault fault) override
    {
        switch (fault) {
            case reentry::Fault::CreateVoice:
                FakeSapi::SetCreateResult(E_FAIL);
                return true;
            case reentry::Fault::SpeakUtterance:
                FakeSapi::ScriptSpeakResults({E_FAIL});
                return true;
            case reentry::Fault::StartThread:
                threadPatch_ = std::make_unique<ImportPatch>(
                    plugin_.module, "KERNEL32.dll", "CreateThread",
                    reinterpret_cast<const void *>(&CreateThreadFailingOnce));
                g_createThread = threadPatch_->Original();
                g_threadFailures = 1;
                return threadPatch_->Applied();
            case reentry::Fault::JoinApartment:
                joinPatch_ = std::make_unique<ImportPatch>(
                    plugin_.module, "ole32.dll", "CoInitializeEx",
                    reinterpret_cast<const void *>(&CoInitializeExFailingOnce));
                g_coInitializeEx = joinPatch_->Original();
                g_joinFailures = 1;
                return joinPatch_->Applied();
        }
        return false;
    }
    void ClearFaults() override
    {
        FakeSapi::SetCreateResult(S_OK);
        FakeSapi::ScriptSpeakResults({});
        g_threadFailures = 0;
        g_joinFailures = 0;
    }
    std::size_t SpokenSoFar() override { return FakeSapi::Utterances().size(); }
    std::vector<std::string> Texts() override { return Recorder::Get().Texts(); }
    // Clears more than lines: Recorder's Reset also drops message boxes and debug strings and
    // restores the default lookup script.
    void ClearLines() override { Recorder::Get().Reset(); }
    void OnLine(std::function<void(const std::string &)> hook) override
    {
        Recorder::Get().SetLineHook(std::move(hook));
    }
    void OnLookup(std::function<void()> hook) override
    {
        Recorder::Get().SetLookupHook(std::move(hook));
    }

private:
    Plugin &plugin_;
    std::unique_ptr<ImportPatch> threadPatch_;
    std::unique_ptr<ImportPatch> joinPatch_;
};

class DllReentry : public PluginFixture, public ::testing::WithParamInterface<reentry::Case> {};

TEST_P(DllReentry, EndsWithTheRingsLinesAndTheNextCallSpeaks)
{
    // Created inside the test body so that its patches end before the fixture unloads the DLL.
    ReentryDllHost host(plugin);
    reentry::Run(plugin, host, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, DllReentry, ::testing::ValuesIn(reentry::kCases),
                         [](const ::testing::TestParamInfo<reentry::Case> &info) {
                             return reentry::Name(info.param);
                         });

// --- exit from a callback or any thread --------------------------------------

using reentry::ExitFrom;
using reentry::kExitCode;
// Tells the two sides of the exit test apart: when it is set, the process is the child that has to
// call exit.
const char kChildVariable[] = "TOLVANE_EXIT_CHILD";

// Runs each exit case in a second process, since exit would otherwise end the whole test run. The
// parent starts this same program, filtered to the same test, and judges it by its exit code.
class ExitFromCallback : public PluginFixture,
                         public ::testing::WithParamInterface<reentry::ExitCase> {
protected:
    // The child's side: rings and calls exit where the case says.  Returns
    // only on an unexpected turn, with what went wrong.
    const char *RunExitingHost(ExitFrom from)
    {
        // Static, so that the lookup hook can use both flags without capturing anything from this
        // function's stack.
        static std::atomic<bool> inLookup{false};
        static std::atomic<bool> hostStopping{false};
        // Makes each utterance last long enough for exit to fall in the middle of one.
        FakeSapi::SetSpeakTime(50);
        plugin.SetCallbacks(kCookie, Recorder::Log, Recorder::OnConnect, Recorder::OnKey);
        plugin.SetGetNumberDescriptionCallback(Recorder::Lookup);
        if (plugin.Connect() != 0) {
            return "Connect failed";
        }
        plugin.SetCallState(1, "5551234");
        switch (from) {
            case ExitFrom::LookupWhileHostWaitsInRingZero:
                Recorder::Get().SetLookupHook([] {
                    inLookup.store(true);
                    // Holds the worker inside the lookup until the host thread is about to call
                    // Ring(0).
                    while (!hostStopping.load()) {
                        Sleep(1);
                    }
                    Sleep(200);  // the host is waiting inside Ring(0)
                    std::exit(kExitCode);
                });
                plugin.Ring(1);
                while (!inLookup.load()) {
                    Sleep(1);
                }
                // Must be set before Ring(0): that call waits for the worker, and the worker is
                // waiting for this flag.
                hostStopping.store(true);
                plugin.Ring(0);
                return "Ring(0) returned although the worker had called exit";
            case ExitFrom::SpeakingLine:
                Recorder::Get().SetLineHook([](const std::string &text) {
                    // The comparison is exact, trailing newline included. The line comes from the
                    // worker, so exit runs on that thread, inside the log callback.
                    if (text == "TTS SAPI Speaking...\n") {
                        std::exit(kExitCode);
                    }
                });
                plugin.Ring(1);
                // Keeps the host thread out of the DLL while the worker's exit ends the process.
                Sleep(60000);
                return "the worker never spoke";
            case ExitFrom::HostThreadMidUtterance:
                plugin.Ring(1);
                if (!FakeSapi::WaitForUtterances(1, 60000)) {
                    return "the worker never spoke";
                }
                // Here the host thread is the one that exits, while the worker may still be inside
                // Speak.
                std::exit(kExitCode);
        }
        return "unknown case";
    }
};

TEST_P(ExitFromCallback, ProcessEndsAtOnce)
{
    if (std::getenv(kChildVariable) != nullptr) {
        const char *problem = RunExitingHost(GetParam().from);
        std::fprintf(stderr, "child: %s\n", problem);
        std::fflush(stderr);
        // Reached only when the case did not exit as planned. _exit skips the exit handlers and
        // does not flush streams, hence the fflush before it.
        _exit(1);
    }
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    char self[MAX_PATH] = {};
    ASSERT_NE(0u, GetModuleFileNameA(nullptr, self, sizeof self));
    // The filter names this one case, in the form "Cases/ExitFromCallback.ProcessEndsAtOnce/" and
    // the case's name. The quotes keep a program path with spaces in one piece.
    std::string command = std::string("\"") + self +
                          "\" --gtest_filter=" + test->test_suite_name() + "." + test->name();
    // The child inherits this process's environment, because CreateProcessA is given no other.
    SetEnvironmentVariableA(kChildVariable, "1");
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child = {};
    const BOOL started = CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                                        nullptr, &startup, &child);
    // Removed as soon as the child has its copy, or the next case in this process would take the
    // child's branch and exit.
    SetEnvironmentVariableA(kChildVariable, nullptr);
    ASSERT_TRUE(started) << "CreateProcess failed, error " << GetLastError();
    const DWORD waited = WaitForSingleObject(child.hProcess, 60000);
    DWORD code = 0;
    // A child that hangs is ended here, so that it does not outlive the test and keep files in
    // use.
    if (waited != WAIT_OBJECT_0) {
        TerminateProcess(child.hProcess, 99);
        WaitForSingleObject(child.hProcess, 5000);
    }
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    // Comes after the handles are closed, because a failing ASSERT returns from the test at once.
    ASSERT_EQ(WAIT_OBJECT_0, waited) << "the process never ended after exit";
    EXPECT_EQ(static_cast<DWORD>(kExitCode), code);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExitFromCallback, ::testing::ValuesIn(reentry::kExitCases),
                         [](const ::testing::TestParamInfo<reentry::ExitCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tolvane::test
