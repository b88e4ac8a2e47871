// A stand-in for the system's SAPI 5 voice, registered in the test host with
// CoRegisterClassObject(CLSID_SpVoice) so that the plug-in's own
// CoCreateInstance finds it.  It records every utterance, can take a set
// time to speak, returns scripted results and counts its references.
#pragma once

#include <windows.h>

#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::test {

// {96749377-3391-11D2-9EE3-00C04F797396}
extern const CLSID kClsidSpVoice;
// {6C44DF74-72B9-4992-A1EC-EF996E0422D4}
extern const IID kIidISpVoice;

struct Utterance {
    std::u16string text;
    DWORD flags;
    bool streamNumberRequested;
    std::thread::id thread;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point ended;
    long referencesAtCall;
};

class FakeSapi {
public:
    // Registers the class object in this (multithreaded) apartment.
    static bool Register();
    static void Revoke();

    static void Reset();
    // How long each Speak takes.
    static void SetSpeakTime(DWORD ms);
    // Results of the next Speak calls, in order; 0 once they are used up.
    static void ScriptSpeakResults(std::deque<HRESULT> results);
    // Result of the next voice creations (S_OK creates a voice).
    static void SetCreateResult(HRESULT result);

    static std::vector<Utterance> Utterances();
    // From now until Reset, a handle of each thread that speaks is kept, so
    // that its end can be waited for.  (A thread's id is no way to wait for
    // it: once it has ended, Wine gives the id to the next new thread of any
    // process of the prefix, which may live on.)
    static void KeepSpeakingThreads();
    // Waits until every thread kept since the last wait has ended, and lets
    // their handles go; false when one outlives `timeoutMs`.
    static bool WaitForSpeakingThreadsToEnd(DWORD timeoutMs);
    // Waits until at least `count` utterances have started.
    static bool WaitForUtterances(std::size_t count, int timeoutMs = 5000);

    static int VoicesCreated();
    // References held on all voices together; 0 once every one is released.
    static long OutstandingReferences();
    // Speak calls that came in on a voice whose last reference was gone.
    static int SpeaksAfterRelease();
    // When the last voice's references reached zero.
    static std::chrono::steady_clock::time_point LastReleaseTime();
    // Interfaces asked of the class factory.
    static std::vector<IID> RequestedInterfaces();
};

}  // namespace tolvane::test
