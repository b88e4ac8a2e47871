// The system's small services on Windows: its text is the ANSI code page;
// its error texts (FormatMessage), and Wine told apart from Windows; the
// host thread in COM's multithreaded apartment.
#include <windows.h>

#include <objbase.h>

#include "HostThread.h"
#include "SystemError.h"
#include "SystemText.h"
#include "UntrustedText.h"
#include "WideTextWin32.h"

namespace tolvane::support {
namespace {

// `text` from code page `from` into code page `to`, through UTF-16; as it
// was when it cannot be converted.
std::string Converted(const std::string &text, UINT from, UINT to)
{
    const std::wstring wide = WideFromCodePage(text, from);
    if (wide.empty()) {
        return text;
    }
    const int units = static_cast<int>(wide.size());
    const int bytes = WideCharToMultiByte(to, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        return text;
    }
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(to, 0, wide.data(), units, &out[0], bytes, nullptr, nullptr);
    return out;
}

}  // namespace

std::string SystemTextFromUtf8(const std::string &utf8)
{
    return Converted(utf8, CP_UTF8, CP_ACP);
}

std::string Utf8FromSystemText(const std::string &text)
{
    return Converted(text, CP_ACP, CP_UTF8);
}

std::string PrintableSystemText(const std::string &text)
{
    // Escaped as UTF-8, where controls are told apart from the characters
    // of the code page; the escapes are ASCII, which every code page keeps.
    return SystemTextFromUtf8(EscapeControlsOfPath(Utf8FromSystemText(text)));
}

std::string SystemErrorText(unsigned long code)
{
    char *text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string message = length > 0 && text != nullptr ? std::string(text, length) : "";
    if (text != nullptr) {
        LocalFree(text);
    }
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message;
}

bool UnderWine()
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

uint64_t CurrentThreadId()
{
    return GetCurrentThreadId();
}

bool PrepareHostThread(std::string &error)
{
    // Connect creates the voice on this thread and relies on COM being
    // initialised here.  The multithreaded apartment needs no message loop
    // while the host waits.
    const HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(result)) {
        char text[64];
        wsprintfA(text, "cannot initialise COM, 0x%08lX", static_cast<unsigned long>(result));
        error = text;
        return false;
    }
    return true;
}

void FinishHostThread()
{
    CoUninitialize();
}

}  // namespace tolvane::support
