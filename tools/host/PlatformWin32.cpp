// The host's platform on Windows: LoadLibrary, the COM-ready host thread, console
// detection and the ANSI code page of host text.
#include <windows.h>

#include <io.h>
#include <objbase.h>

#include "Platform.h"

namespace tolvane::host {
namespace {

constexpr const char *kModuleFile = "Tolvane.dll";

// The system's text for `code`.  An insert such as "%1" names the file
// concerned, which is put in its place.
std::string SystemMessage(DWORD code, const std::string &file)
{
    std::string message = SystemErrorText(code);
    for (std::size_t at = message.find("%1"); at != std::string::npos;
         at = message.find("%1", at + file.size())) {
        message.replace(at, 2, file);
    }
    char code_text[32];
    wsprintfA(code_text, "error %lu", static_cast<unsigned long>(code));
    return message.empty() ? code_text : message + " (" + code_text + ")";
}

std::string ExecutableDirectory()
{
    char buffer[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    std::string path(buffer, length > 0 && length < MAX_PATH ? length : 0);
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

Module *LoadModule(const std::string &path, std::string &error)
{
    // A bare name would be looked for along the DLL search path; a host
    // loads the file it was given.
    char full[MAX_PATH];
    const DWORD length = GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
    const std::string file = length > 0 && length < MAX_PATH ? std::string(full, length) : path;
    HMODULE module = LoadLibraryA(file.c_str());
    if (module == nullptr) {
        error = SystemMessage(GetLastError(), file);
    }
    return reinterpret_cast<Module *>(module);
}

void *FindEntryPoint(Module *module, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(reinterpret_cast<HMODULE>(module), name));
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

std::vector<std::string> DefaultModulePaths()
{
    return {ExecutableDirectory() + "\\" + kModuleFile};
}

bool FileExists(const std::string &path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool SpeechFileSupported()
{
    return false;  // Tolvane.dll speaks through the system voice only
}

bool CheckSpeechFile(const std::string & /*path*/, std::string &error)
{
    error = "Tolvane.dll speaks through the system voice and cannot write a WAV file";
    return false;
}

bool UseSpeechFile(const std::string & /*path*/, std::string &error)
{
    error = "Tolvane.dll speaks through the system voice and cannot write a WAV file";
    return false;
}

bool IsTerminal(std::FILE *stream)
{
    return _isatty(_fileno(stream)) != 0;
}

void WriteText(std::FILE *stream, const std::string &text)
{
    // A console shows its own code page, not the host's: hand it the text
    // as UTF-16.  Pipes and files get the host's bytes.
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) && !text.empty()) {
        const int units =
            MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
        if (units > 0) {
            std::wstring wide(static_cast<std::size_t>(units), L'\0');
            MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0],
                                units);
            std::fflush(stream);
            DWORD written = 0;
            WriteConsoleW(handle, wide.data(), static_cast<DWORD>(units), &written, nullptr);
            return;
        }
    }
    std::fwrite(text.data(), 1, text.size(), stream);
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

std::string ToHostText(const std::string &utf8)
{
    if (utf8.empty()) {
        return utf8;
    }
    const int units =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (units <= 0) {
        return utf8;
    }
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], units);
    const int bytes =
        WideCharToMultiByte(CP_ACP, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        return utf8;
    }
    std::string ansi(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), units, &ansi[0], bytes, nullptr, nullptr);
    return ansi;
}

std::size_t FitHostText(const std::string &text, std::size_t room)
{
    if (text.size() <= room) {
        return text.size();
    }
    // Whole characters of the ANSI code page, which may take two bytes.
    std::size_t length = 0;
    while (length < room) {
        const std::size_t next = IsDBCSLeadByte(static_cast<BYTE>(text[length])) ? 2 : 1;
        if (length + next > room) {
            break;
        }
        length += next;
    }
    return length;
}

}  // namespace tolvane::host
