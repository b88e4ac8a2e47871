// The engine side of the speech interface, declared from its documented
// layouts: the MinGW-w64 headers carry the application side (sapi.h) but not
// the engine development kit's header.
#pragma once

#include <windows.h>

#include <sapi.h>

namespace tolvane::fixture {

// {A74D7C8E-4CC5-4F2F-A6EB-804DEE18500E}
constexpr IID kIidISpTTSEngine = {
    0xA74D7C8E, 0x4CC5, 0x4F2F, {0xA6, 0xEB, 0x80, 0x4D, 0xEE, 0x18, 0x50, 0x0E}};
// {C31ADBAE-527F-4FF5-A230-F62BB61FF70C}
constexpr GUID kFormatWaveFormatEx = {
    0xC31ADBAE, 0x527F, 0x4FF5, {0xA2, 0x30, 0xF6, 0x2B, 0xB6, 0x1F, 0xF7, 0x0C}};

// What the engine's site asks of it (ISpTTSEngineSite::GetActions).
enum : DWORD {
    kActionContinue = 0,
    kActionAbort = 1,
    kActionSkip = 2,
    kActionRate = 4,
    kActionVolume = 8,
};

struct SpvPitch {
    long MiddleAdj;
    long RangeAdj;
};

struct SpvContext {
    LPCWSTR pCategory;
    LPCWSTR pBefore;
    LPCWSTR pAfter;
};

struct SpvState {
    SPVACTIONS eAction;
    LANGID LangID;
    WORD wReserved;
    long EmphAdj;
    long RateAdj;
    ULONG Volume;
    SpvPitch PitchAdj;
    ULONG SilenceMSecs;
    SPPHONEID *pPhoneIds;
    SPPARTOFSPEECH ePartOfSpeech;
    SpvContext Context;
};

struct SpvTextFrag {
    SpvTextFrag *pNext;
    SpvState State;
    LPCWSTR pTextStart;
    ULONG ulTextLen;
    ULONG ulTextSrcOffset;
};

enum SpvSkipType { kSkipSentence = 1 };

// The voice's side of one utterance, handed to ISpTTSEngine::Speak.
struct ISpTTSEngineSite : public ISpEventSink {
    virtual DWORD STDMETHODCALLTYPE GetActions() = 0;
    virtual HRESULT STDMETHODCALLTYPE Write(const void *buffer, ULONG bytes, ULONG *written) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRate(long *rateAdjust) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVolume(USHORT *volume) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSkipInfo(SpvSkipType *type, long *items) = 0;
    virtual HRESULT STDMETHODCALLTYPE CompleteSkip(long skipped) = 0;
};

struct ISpTTSEngine : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Speak(DWORD flags, REFGUID formatId,
                                            const WAVEFORMATEX *format,
                                            const SpvTextFrag *fragments,
                                            ISpTTSEngineSite *site) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOutputFormat(const GUID *targetFormatId,
                                                      const WAVEFORMATEX *targetFormat,
                                                      GUID *outputFormatId,
                                                      WAVEFORMATEX **outputFormat) = 0;
};

}  // namespace tolvane::fixture
