#include "FakeVoice.h"

#include <sapi.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace tolvane::test {

const CLSID kClsidSpVoice = {
    0x96749377, 0x3391, 0x11D2, {0x9E, 0xE3, 0x00, 0xC0, 0x4F, 0x79, 0x73, 0x96}};
const IID kIidISpVoice = {
    0x6C44DF74, 0x72B9, 0x4992, {0xA1, 0xEC, 0xEF, 0x99, 0x6E, 0x04, 0x22, 0xD4}};

namespace {

// {BE7A9CCE-5F9E-11D2-960F-00C04F8EE628}, {5EFF4AEF-8487-11D2-961C-00C04F8EE628}
const IID kIidISpEventSource = {
    0xBE7A9CCE, 0x5F9E, 0x11D2, {0x96, 0x0F, 0x00, 0xC0, 0x4F, 0x8E, 0xE6, 0x28}};
const IID kIidISpNotifySource = {
    0x5EFF4AEF, 0x8487, 0x11D2, {0x96, 0x1C, 0x00, 0xC0, 0x4F, 0x8E, 0xE6, 0x28}};

struct State {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Utterance> utterances;
    std::deque<HRESULT> speakResults;
    DWORD speakTime = 0;
    HRESULT createResult = S_OK;
    int voicesCreated = 0;
    int speaksAfterRelease = 0;
    std::vector<IID> requested;
    std::chrono::steady_clock::time_point lastRelease{};
    bool keepThreads = false;
    std::vector<std::pair<DWORD, HANDLE>> keptThreads;  // id, and a handle that waits for its end
};

State &S()
{
    static State state;
    return state;
}

// Closes the handles of the threads kept so far.
void ForgetKeptThreadsLocked()
{
    for (const auto &kept : S().keptThreads) {
        CloseHandle(kept.second);
    }
    S().keptThreads.clear();
}

std::atomic<long> g_references{0};

class Voice final : public ISpVoice {
public:
    Voice() : m_references(1) { ++g_references; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        if (out == nullptr) {
            return E_POINTER;
        }
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, kIidISpVoice) ||
            IsEqualGUID(iid, kIidISpEventSource) || IsEqualGUID(iid, kIidISpNotifySource)) {
            *out = static_cast<ISpVoice *>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override
    {
        ++g_references;
        return static_cast<ULONG>(++m_references);
    }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const long left = --m_references;
        --g_references;
        if (left == 0) {
            std::lock_guard<std::mutex> hold(S().lock);
            S().lastRelease = std::chrono::steady_clock::now();
            // The object stays allocated (see FakeSapi::Reset) so that a call
            // after the last Release is caught, not a crash.
        }
        S().changed.notify_all();
        return static_cast<ULONG>(left < 0 ? 0 : left);
    }

    HRESULT STDMETHODCALLTYPE Speak(LPCWSTR text, DWORD flags, ULONG *streamNumber) override
    {
        Utterance utterance;
        utterance.text = text != nullptr ? reinterpret_cast<const char16_t *>(text) : u"<null>";
        utterance.flags = flags;
        utterance.streamNumberRequested = streamNumber != nullptr;
        utterance.thread = std::this_thread::get_id();
        const DWORD threadId = GetCurrentThreadId();
        utterance.started = std::chrono::steady_clock::now();
        utterance.referencesAtCall = m_references.load();
        DWORD speakTime;
        HRESULT result = S_OK;
        std::size_t index;
        {
            std::lock_guard<std::mutex> hold(S().lock);
            if (m_references.load() <= 0) {
                ++S().speaksAfterRelease;
            }
            speakTime = S().speakTime;
            if (!S().speakResults.empty()) {
                result = S().speakResults.front();
                S().speakResults.pop_front();
            }
            index = S().utterances.size();
            S().utterances.push_back(utterance);
            const auto kept = std::find_if(
                S().keptThreads.begin(), S().keptThreads.end(),
                [&](const std::pair<DWORD, HANDLE> &thread) { return thread.first == threadId; });
            if (S().keepThreads && kept == S().keptThreads.end()) {
                // Opened on the thread itself: the handle is this thread's,
                // whichever thread gets its id once it has ended.
                HANDLE self = OpenThread(SYNCHRONIZE, FALSE, threadId);
                if (self != nullptr) {
                    S().keptThreads.emplace_back(threadId, self);
                }
            }
        }
        S().changed.notify_all();
        if (speakTime > 0) {
            Sleep(speakTime);
        }
        {
            std::lock_guard<std::mutex> hold(S().lock);
            S().utterances[index].ended = std::chrono::steady_clock::now();
        }
        S().changed.notify_all();
        return result;
    }

    HRESULT STDMETHODCALLTYPE SetNotifySink(ISpNotifySink *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetNotifyWindowMessage(HWND, UINT, WPARAM, LPARAM) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetNotifyCallbackFunction(SPNOTIFYCALLBACK *, WPARAM, LPARAM) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetNotifyCallbackInterface(ISpNotifyCallback *, WPARAM,
                                                         LPARAM) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetNotifyWin32Event() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE WaitForNotifyEvent(DWORD) override { return E_NOTIMPL; }
    HANDLE STDMETHODCALLTYPE GetNotifyEventHandle() override { return nullptr; }
    HRESULT STDMETHODCALLTYPE SetInterest(ULONGLONG, ULONGLONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetEvents(ULONG, SPEVENT *, ULONG *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInfo(SPEVENTSOURCEINFO *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetOutput(IUnknown *, WINBOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutputObjectToken(ISpObjectToken **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutputStream(ISpStreamFormat **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Pause() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Resume() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetVoice(ISpObjectToken *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetVoice(ISpObjectToken **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SpeakStream(IStream *, DWORD, ULONG *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetStatus(SPVOICESTATUS *, LPWSTR *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Skip(LPCWSTR, LONG, ULONG *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPriority(SPVPRIORITY) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPriority(SPVPRIORITY *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetAlertBoundary(SPEVENTENUM) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAlertBoundary(SPEVENTENUM *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetRate(LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRate(LONG *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetVolume(USHORT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetVolume(USHORT *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE WaitUntilDone(ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetSyncSpeakTimeout(ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSyncSpeakTimeout(ULONG *) override { return E_NOTIMPL; }
    HANDLE STDMETHODCALLTYPE SpeakCompleteEvent() override { return nullptr; }
    HRESULT STDMETHODCALLTYPE IsUISupported(LPCWSTR, void *, ULONG, WINBOOL *) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DisplayUI(HWND, LPCWSTR, LPCWSTR, void *, ULONG) override
    {
        return E_NOTIMPL;
    }

private:
    std::atomic<long> m_references;
};

std::vector<std::unique_ptr<Voice>> g_voices;  // guarded by S().lock

class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory *>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID iid, void **out) override
    {
        *out = nullptr;
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        Voice *voice = nullptr;
        {
            std::lock_guard<std::mutex> hold(S().lock);
            S().requested.push_back(iid);
            if (S().createResult != S_OK) {
                return S().createResult;
            }
            g_voices.push_back(std::make_unique<Voice>());
            voice = g_voices.back().get();
            ++S().voicesCreated;
        }
        const HRESULT result = voice->QueryInterface(iid, out);
        voice->Release();
        return result;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;
DWORD g_registration = 0;

}  // namespace

bool FakeSapi::Register()
{
    return CoRegisterClassObject(kClsidSpVoice, &g_factory, CLSCTX_INPROC_SERVER,
                                 REGCLS_MULTIPLEUSE, &g_registration) == S_OK;
}

void FakeSapi::Revoke()
{
    if (g_registration != 0) {
        CoRevokeClassObject(g_registration);
        g_registration = 0;
    }
}

void FakeSapi::Reset()
{
    std::lock_guard<std::mutex> hold(S().lock);
    S().utterances.clear();
    S().speakResults.clear();
    S().speakTime = 0;
    S().createResult = S_OK;
    S().voicesCreated = 0;
    S().speaksAfterRelease = 0;
    S().requested.clear();
    S().keepThreads = false;
    ForgetKeptThreadsLocked();
    // Voices are never deleted: one the plug-in still held would turn a
    // leak into a crash, and one used after its release must be caught.
}

void FakeSapi::SetSpeakTime(DWORD ms)
{
    std::lock_guard<std::mutex> hold(S().lock);
    S().speakTime = ms;
}

void FakeSapi::ScriptSpeakResults(std::deque<HRESULT> results)
{
    std::lock_guard<std::mutex> hold(S().lock);
    S().speakResults = std::move(results);
}

void FakeSapi::SetCreateResult(HRESULT result)
{
    std::lock_guard<std::mutex> hold(S().lock);
    S().createResult = result;
}

std::vector<Utterance> FakeSapi::Utterances()
{
    std::lock_guard<std::mutex> hold(S().lock);
    return S().utterances;
}

void FakeSapi::KeepSpeakingThreads()
{
    std::lock_guard<std::mutex> hold(S().lock);
    S().keepThreads = true;
}

bool FakeSapi::WaitForSpeakingThreadsToEnd(DWORD timeoutMs)
{
    std::vector<std::pair<DWORD, HANDLE>> threads;
    {
        std::lock_guard<std::mutex> hold(S().lock);
        threads.swap(S().keptThreads);
    }
    const DWORD start = GetTickCount();
    bool ended = true;
    for (const auto &thread : threads) {
        const DWORD spent = GetTickCount() - start;
        ended = ended && WaitForSingleObject(thread.second, spent < timeoutMs ? timeoutMs - spent
                                                                              : 0) == WAIT_OBJECT_0;
        CloseHandle(thread.second);
    }
    return ended;
}

bool FakeSapi::WaitForUtterances(std::size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> hold(S().lock);
    return S().changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                [&] { return S().utterances.size() >= count; });
}

int FakeSapi::VoicesCreated()
{
    std::lock_guard<std::mutex> hold(S().lock);
    return S().voicesCreated;
}

long FakeSapi::OutstandingReferences()
{
    return g_references.load();
}

int FakeSapi::SpeaksAfterRelease()
{
    std::lock_guard<std::mutex> hold(S().lock);
    return S().speaksAfterRelease;
}

std::chrono::steady_clock::time_point FakeSapi::LastReleaseTime()
{
    std::lock_guard<std::mutex> hold(S().lock);
    return S().lastRelease;
}

std::vector<IID> FakeSapi::RequestedInterfaces()
{
    std::lock_guard<std::mutex> hold(S().lock);
    return S().requested;
}

}  // namespace tolvane::test
