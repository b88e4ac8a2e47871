// Self-registration of the test engine (regsvr32): the in-process server
// under its class, a voice token naming the class, and that token as the
// default voice of the machine.
#include <windows.h>

#include <string>

#include "FixtureEngine.h"

using namespace tolvane::fixture;

namespace {

// Opens the key, or creates it with any missing parents, and writes one string value; a null name
// sets the key's default value. Existing values are overwritten, so registering twice gives the
// same state.
bool SetText(HKEY root, const std::wstring &key, const wchar_t *name, const std::wstring &value)
{
    HKEY handle = nullptr;
    if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle,
                        nullptr) != ERROR_SUCCESS) {
        return false;
    }
    // The size is in bytes and includes the terminator: "409" takes 4 characters, or 8 bytes.
    const LONG result =
        RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
    return result == ERROR_SUCCESS;
}

}  // namespace

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(g_module, path, MAX_PATH);
    // A return of MAX_PATH means that the path was cut off, and registering it would name a file
    // that does not exist.
    if (length == 0 || length >= MAX_PATH) {
        return E_FAIL;
    }
    const std::wstring server = std::wstring(L"CLSID\\") + kClsidText;
    const std::wstring token = kTokenKey;
    const std::wstring attributes = token + L"\\Attributes";
    // The chain stops at the first write that fails, so S_OK means that every value is in place.
    // "Both" lets the engine be created directly in either kind of apartment, and 409 is the
    // hexadecimal language id of US English.
    const bool done =
        SetText(HKEY_CLASSES_ROOT, server, nullptr, L"Tolvane test engine") &&
        SetText(HKEY_CLASSES_ROOT, server + L"\\InprocServer32", nullptr, path) &&
        SetText(HKEY_CLASSES_ROOT, server + L"\\InprocServer32", L"ThreadingModel", L"Both") &&
        SetText(HKEY_LOCAL_MACHINE, token, nullptr, L"Tolvane test engine") &&
        SetText(HKEY_LOCAL_MACHINE, token, L"409", L"Tolvane test engine") &&
        SetText(HKEY_LOCAL_MACHINE, token, L"CLSID", kClsidText) &&
        SetText(HKEY_LOCAL_MACHINE, attributes, L"Name", L"Tolvane test engine") &&
        SetText(HKEY_LOCAL_MACHINE, attributes, L"Language", L"409") &&
        SetText(HKEY_LOCAL_MACHINE, attributes, L"Gender", L"Female") &&
        SetText(HKEY_LOCAL_MACHINE, attributes, L"Age", L"Adult") &&
        SetText(HKEY_LOCAL_MACHINE, attributes, L"Vendor", L"Tolvane") &&
        SetText(HKEY_LOCAL_MACHINE, kVoicesKey, L"DefaultDefaultTokenId", kTokenId);
    return done ? S_OK : E_FAIL;
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer()
{
    // Results are ignored, so a partial or absent registration can be removed as well.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (std::wstring(L"CLSID\\") + kClsidText).c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kTokenKey);
    // The default voice is a value in the shared voices key, outside the token's tree, so it is
    // deleted on its own and the key stays.
    HKEY voices = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kVoicesKey, 0, KEY_SET_VALUE, &voices) == ERROR_SUCCESS) {
        RegDeleteValueW(voices, L"DefaultDefaultTokenId");
        RegCloseKey(voices);
    }
    return S_OK;
}
