// Loading the plug-in on Windows: LoadLibrary, and the DLL beside the program.
#include <windows.h>

#include "SystemError.h"

#include "ModuleLoader.h"

namespace tolvane::host {
namespace {

constexpr const char *kModuleFile = "Tolvane.dll";

// The system's text for `code`.  An insert such as "%1" names the file
// concerned, which is put in its place.
std::string SystemMessage(DWORD code, const std::string &file)
{
    std::string message = support::SystemErrorText(code);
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

std::vector<std::string> DefaultModulePaths()
{
    return {ExecutableDirectory() + "\\" + kModuleFile};
}

bool FileExists(const std::string &path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace tolvane::host
