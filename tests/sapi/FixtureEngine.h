// The test speech engine: what its COM server and its registration share.
#pragma once

#include <windows.h>

namespace tolvane::fixture {

// {7E1F3A52-9C4D-4B8E-A6F1-3D2C5B8E9A14}
constexpr CLSID kClsidFixtureEngine = {
    0x7E1F3A52, 0x9C4D, 0x4B8E, {0xA6, 0xF1, 0x3D, 0x2C, 0x5B, 0x8E, 0x9A, 0x14}};
constexpr wchar_t kClsidText[] = L"{7E1F3A52-9C4D-4B8E-A6F1-3D2C5B8E9A14}";

// The voice token under which the engine is registered, and its key as the
// voices' category names its default token.
constexpr wchar_t kVoicesKey[] = L"Software\\Microsoft\\Speech\\Voices";
constexpr wchar_t kTokenKey[] = L"Software\\Microsoft\\Speech\\Voices\\Tokens\\TolvaneFixture";
constexpr wchar_t kTokenId[] =
    L"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Speech\\Voices\\Tokens\\TolvaneFixture";

// Environment variables read at every Speak: the log to append the record
// to, a failure result to return instead of speaking (e.g. 0x80004005), and
// the length of the tone in milliseconds (default 300).
constexpr wchar_t kLogVariable[] = L"TOLVANE_ENGINE_LOG";
constexpr wchar_t kFailVariable[] = L"TOLVANE_ENGINE_FAIL";
constexpr wchar_t kToneVariable[] = L"TOLVANE_ENGINE_TONE_MS";

// The module the server runs from (set by DllMain).
extern HINSTANCE g_module;

}  // namespace tolvane::fixture
