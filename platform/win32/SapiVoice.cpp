// The speech voice on Windows: the system's SAPI 5 voice object.
#include <windows.h>

#include <sapi.h>

#include "Handles.h"
#include "platform/Edge.h"

namespace tolvane::edge {
namespace {

// {96749377-3391-11D2-9EE3-00C04F797396}
constexpr CLSID kClsidSpVoice = {
    0x96749377, 0x3391, 0x11D2, {0x9E, 0xE3, 0x00, 0xC0, 0x4F, 0x79, 0x73, 0x96}};
// {6C44DF74-72B9-4992-A1EC-EF996E0422D4}
constexpr IID kIidISpVoice = {
    0x6C44DF74, 0x72B9, 0x4992, {0xA1, 0xEC, 0xEF, 0x99, 0x6E, 0x04, 0x22, 0xD4}};
// CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER
constexpr DWORD kClassContext = 7;

ISpVoice *AsSpVoice(Voice *voice)
{
    return reinterpret_cast<ISpVoice *>(voice);
}

}  // namespace

int32_t CreateVoice(Voice **out) noexcept
{
    *out = nullptr;
    win32::ComPtr<ISpVoice> voice;
    // Created in whatever apartment the host's thread is in; the plug-in
    // neither initialises nor uninitialises COM on that thread.
    const HRESULT result =
        CoCreateInstance(kClsidSpVoice, nullptr, kClassContext, kIidISpVoice,
                         reinterpret_cast<void **>(voice.ReleaseAndGetAddressOf()));
    if (result == S_OK) {
        *out = reinterpret_cast<Voice *>(voice.Detach());
    }
    return result;
}

int32_t Speak(Voice *voice, const char16_t *text) noexcept
{
    return AsSpVoice(voice)->Speak(reinterpret_cast<LPCWSTR>(text), SPF_DEFAULT, nullptr);
}

void ReleaseVoice(Voice *voice) noexcept
{
    AsSpVoice(voice)->Release();
}

}  // namespace tolvane::edge
