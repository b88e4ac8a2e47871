// A speech engine for the tests, loaded by the system's voice as its default
// voice: every Speak is recorded into the file that TOLVANE_ENGINE_LOG names
// (flags, output format, each fragment's action and text as UTF-8 in hex,
// the thread and its apartment), then a short tone is written through the
// voice's site in 100 ms pieces, stopping when the site asks to abort.
// TOLVANE_ENGINE_FAIL set to a result (0x80004005) makes Speak return it
// instead, after recording the call; TOLVANE_ENGINE_TONE_MS sets the tone's
// length (default 300 ms).
//
// Record of one Speak, appended as one block when it begins, and one line
// when it ends (N counts the Speak calls of the process):
//   speak N thread=T apartment=MTA flags=0x0 format=pcm,1,22050,16 fragments=1
//   fragment N.1 action=0 text=496e636f6d696e67...
//   end N result=0x00000000 written=13230 aborted=0
#include <windows.h>

#include <objbase.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "EngineInterfaces.h"
#include "FixtureEngine.h"

namespace tolvane::fixture {

HINSTANCE g_module = nullptr;

namespace {

constexpr DWORD kDefaultToneMs = 300;
constexpr DWORD kPieceMs = 100;
constexpr double kToneHz = 440.0;

// Counts live engines and server locks together; DllCanUnloadNow lets the module go only at zero.
std::atomic<long> g_objects{0};
// Numbers the calls from 1 across all engines of the process, so that lines of overlapping calls
// can be told apart.
std::atomic<long> g_speaks{0};

// Empty stands for unset, for empty and for a value that does not fit: on a short buffer the
// system returns the size it needs, which is at least MAX_PATH.
std::wstring Variable(const wchar_t *name)
{
    wchar_t value[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
    return length == 0 || length >= MAX_PATH ? std::wstring() : std::wstring(value, length);
}

// Opens and closes the file for each block, so that a test can read the log between calls. Append
// access puts the block at the end, and the single write keeps its lines together. Without a log
// path, or when the file cannot be opened, nothing is recorded and Speak goes on.
void Append(const std::string &text)
{
    const std::wstring path = Variable(kLogVariable);
    if (path.empty()) {
        return;
    }
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

// Hex keeps spaces and line breaks in the text from splitting a log line. The bytes are taken as
// unsigned because a negative char would index outside the digits.
std::string Hex(const std::string &bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

// The fragment's text as UTF-8; unpaired surrogates become U+FFFD, as the
// system's conversion makes them.
std::string Utf8(const wchar_t *text, ULONG length)
{
    // The conversion treats a length of zero as an error, so empty text is answered here.
    if (text == nullptr || length == 0) {
        return {};
    }
    // The first call only measures. With an explicit length the text needs no terminator, and none
    // is counted in the result.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                          nullptr, nullptr);
    std::string utf8(bytes > 0 ? static_cast<std::size_t>(bytes) : 0, '\0');
    if (bytes > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &utf8[0], bytes, nullptr,
                            nullptr);
    }
    return utf8;
}

// The names hold no spaces, since the log's reader takes each as one word. "none" means that the
// query failed, as on a thread that has not joined COM; "implicit-MTA" is a thread that never
// joined but runs while the process has a multithreaded apartment.
const char *ApartmentName()
{
    APTTYPE type = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    if (FAILED(CoGetApartmentType(&type, &qualifier))) {
        return "none";
    }
    switch (type) {
        case APTTYPE_STA:
            return "STA";
        case APTTYPE_MTA:
            return qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA ? "implicit-MTA" : "MTA";
        case APTTYPE_NA:
            return "NA";
        case APTTYPE_MAINSTA:
            return "main-STA";
        default:
            return "unknown";
    }
}

// Like the apartment's name, the result has to stay free of spaces for the reader. A null format
// gives "other", whatever the id.
std::string Format(REFGUID formatId, const WAVEFORMATEX *format)
{
    char text[96];
    if (IsEqualGUID(formatId, kFormatWaveFormatEx) && format != nullptr) {
        std::snprintf(text, sizeof text, "pcm,%u,%lu,%u", format->nChannels, format->nSamplesPerSec,
                      format->wBitsPerSample);
        return text;
    }
    return "other";
}

// One piece of the tone: `frames` frames from frame `first` on, in 8- or
// 16-bit PCM of the given channels.
std::vector<BYTE> Tone(const WAVEFORMATEX &format, DWORD first, DWORD frames)
{
    const unsigned channels = format.nChannels > 0 ? format.nChannels : 1;
    const bool wide = format.wBitsPerSample == 16;
    std::vector<BYTE> piece;
    piece.reserve(frames * channels * (wide ? 2 : 1));
    // Frames are counted from the start of the whole tone, not of the piece, so the wave runs on
    // without a click at the joins. At 22050 Hz the second piece starts at frame 2205, after
    // exactly 44 periods.
    for (DWORD frame = first; frame < first + frames; ++frame) {
        const double value =
            0.3 * std::sin(2.0 * 3.14159265358979 * kToneHz * frame / format.nSamplesPerSec);
        for (unsigned channel = 0; channel < channels; ++channel) {
            if (wide) {
                // 16-bit PCM is signed with the low byte first; the factor 0.3 keeps the peak near
                // 9830.
                const auto sample = static_cast<int16_t>(value * 32767.0);
                piece.push_back(static_cast<BYTE>(sample & 0xFF));
                piece.push_back(static_cast<BYTE>((sample >> 8) & 0xFF));
            } else {
                // 8-bit PCM is unsigned around 128, so the samples run from 90 to 166.
                piece.push_back(static_cast<BYTE>(128 + static_cast<int>(value * 127.0)));
            }
        }
    }
    return piece;
}

// The COM object behind the voice. Both interfaces share one reference count, and the object
// deletes itself when that reaches zero. It holds a reference on its token until another replaces
// it or the engine dies.
class Engine : public ISpTTSEngine, public ISpObjectWithToken {
public:
    Engine() { ++g_objects; }
    virtual ~Engine()
    {
        if (m_token != nullptr) {
            m_token->Release();
        }
        --g_objects;
    }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        if (out == nullptr) {
            return E_POINTER;
        }
        // IUnknown has to give the same pointer at each request, so it goes through the
        // ISpTTSEngine base; with two bases, a plain cast to IUnknown would be ambiguous.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIidISpTTSEngine)) {
            *out = static_cast<ISpTTSEngine *>(this);
        } else if (IsEqualIID(iid, __uuidof(ISpObjectWithToken))) {
            *out = static_cast<ISpObjectWithToken *>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_references); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is copied first because the member no longer exists after the delete.
        const long left = --m_references;
        if (left == 0) {
            delete this;
        }
        return static_cast<ULONG>(left);
    }

    // ISpObjectWithToken
    HRESULT STDMETHODCALLTYPE SetObjectToken(ISpObjectToken *token) override
    {
        if (token == nullptr) {
            return E_INVALIDARG;
        }
        // The new token is held before the old one is released: if both are the same object, the
        // reverse order could destroy it in between.
        token->AddRef();
        if (m_token != nullptr) {
            m_token->Release();
        }
        m_token = token;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetObjectToken(ISpObjectToken **token) override
    {
        if (token == nullptr) {
            return E_POINTER;
        }
        *token = m_token;
        // The caller gets a reference of its own to release. Without a token it gets null and
        // S_FALSE, which still passes a SUCCEEDED check.
        if (m_token != nullptr) {
            m_token->AddRef();
        }
        return m_token != nullptr ? S_OK : S_FALSE;
    }

    // ISpTTSEngine
    HRESULT STDMETHODCALLTYPE Speak(DWORD flags, REFGUID formatId, const WAVEFORMATEX *format,
                                    const SpvTextFrag *fragments, ISpTTSEngineSite *site) override
    {
        const long number = ++g_speaks;
        unsigned count = 0;
        std::string fragmentLines;
        for (const SpvTextFrag *fragment = fragments; fragment != nullptr;
             fragment = fragment->pNext) {
            ++count;
            char head[64];
            std::snprintf(head, sizeof head, "fragment %ld.%u action=%d text=", number, count,
                          static_cast<int>(fragment->State.eAction));
            fragmentLines += head + Hex(Utf8(fragment->pTextStart, fragment->ulTextLen)) + "\n";
        }
        char line[192];
        std::snprintf(line, sizeof line,
                      "speak %ld thread=%lu apartment=%s flags=0x%lX format=%s fragments=%u\n",
                      number, GetCurrentThreadId(), ApartmentName(), flags,
                      Format(formatId, format).c_str(), count);
        // Written before the failure variable and the arguments are looked at, so that refused
        // calls show up in the log too.
        Append(line + fragmentLines);

        HRESULT result = S_OK;
        ULONG written = 0;
        bool aborted = false;
        const std::wstring failure = Variable(kFailVariable);
        if (!failure.empty()) {
            // Base 0 accepts the 0x prefix. The unsigned conversion is needed because 0x80070005
            // is beyond a 32-bit signed long; the cast then makes it the negative HRESULT
            // -2147024891.
            result = static_cast<HRESULT>(std::wcstoul(failure.c_str(), nullptr, 0));
        } else if (site == nullptr || format == nullptr ||
                   !IsEqualGUID(formatId, kFormatWaveFormatEx)) {
            result = E_INVALIDARG;
        } else {
            const std::wstring tone = Variable(kToneVariable);
            const DWORD toneMs =
                tone.empty() ? kDefaultToneMs : std::wcstoul(tone.c_str(), nullptr, 10);
            // Total frames: 22050 * 300 / 1000 = 6615, or 13230 bytes in 16-bit mono. The product
            // is taken in 64 bits because at that rate it would pass 32 bits from about 195
            // seconds on.
            const DWORD total = static_cast<DWORD>(
                static_cast<unsigned long long>(format->nSamplesPerSec) * toneMs / 1000);
            const DWORD perPiece = format->nSamplesPerSec * kPieceMs / 1000;
            for (DWORD frame = 0; frame < total && result == S_OK; frame += perPiece) {
                // Asked before each piece, so an abort takes effect at the next boundary. It
                // leaves the result at S_OK; only the end line's aborted=1 shows it.
                if ((site->GetActions() & kActionAbort) != 0) {
                    aborted = true;
                    break;
                }
                // The last piece takes what is left: 250 ms at 22050 Hz are 5512 frames, written
                // as 2205, 2205 and 1102.
                const std::vector<BYTE> piece =
                    Tone(*format, frame, frame + perPiece < total ? perPiece : total - frame);
                ULONG done = 0;
                const HRESULT wrote =
                    site->Write(piece.data(), static_cast<ULONG>(piece.size()), &done);
                written += done;
                // Other success codes become S_OK, because the loop goes on only while the result
                // is exactly that.
                result = FAILED(wrote) ? wrote : S_OK;
            }
        }
        std::snprintf(line, sizeof line, "end %ld result=0x%08lX written=%lu aborted=%d\n", number,
                      static_cast<unsigned long>(result), written, aborted ? 1 : 0);
        Append(line);
        return result;
    }

    HRESULT STDMETHODCALLTYPE GetOutputFormat(const GUID *, const WAVEFORMATEX *,
                                              GUID *outputFormatId,
                                              WAVEFORMATEX **outputFormat) override
    {
        if (outputFormatId == nullptr || outputFormat == nullptr) {
            return E_POINTER;
        }
        // The caller frees the format with CoTaskMemFree, so it has to come from the COM
        // allocator. Both outputs are set only once the allocation has succeeded.
        auto *format = static_cast<WAVEFORMATEX *>(CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
        if (format == nullptr) {
            return E_OUTOFMEMORY;
        }
        // 22 kHz, 16-bit mono PCM, whatever the voice's audio would take.
        *format = WAVEFORMATEX{WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0};
        *outputFormatId = kFormatWaveFormatEx;
        *outputFormat = format;
        return S_OK;
    }

private:
    // Starts at 1 for the creator, which CreateInstance gives up again.
    std::atomic<long> m_references{1};
    ISpObjectToken *m_token = nullptr;
};

class Factory : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        if (out == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory *>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The factory is static: it lives as long as the module.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    // The constant counts never reach zero, so no caller can bring the static object to an end.
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID iid, void **out) override
    {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        // The nothrow form turns a failed allocation into a result code, since an exception must
        // not cross the COM boundary.
        Engine *engine = new (std::nothrow) Engine;
        if (engine == nullptr) {
            return E_OUTOFMEMORY;
        }
        // On success the query adds the caller's reference and the Release drops the creator's,
        // leaving one. On an unknown interface the Release drops the last one, which deletes the
        // engine, and `out` stays null.
        const HRESULT result = engine->QueryInterface(iid, out);
        engine->Release();
        return result;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL locking) override
    {
        // A lock counts like a live engine, so it keeps the module loaded even when no engine
        // exists.
        locking ? ++g_objects : --g_objects;
        return S_OK;
    }
};

Factory g_factory;

}  // namespace
}  // namespace tolvane::fixture

using namespace tolvane::fixture;

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = module;
        // Nothing here depends on threads starting or ending, so the loader is told to leave out
        // those calls.
        DisableThreadLibraryCalls(module);
    }
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void **out)
{
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    if (!IsEqualCLSID(clsid, kClsidFixtureEngine)) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    // The query answers for IUnknown and IClassFactory only; engines come from the factory's
    // CreateInstance.
    return g_factory.QueryInterface(iid, out);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow()
{
    return g_objects == 0 ? S_OK : S_FALSE;
}
