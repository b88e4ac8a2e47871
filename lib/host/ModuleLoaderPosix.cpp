// Loading the plug-in on POSIX: dlopen, and the module beside the program or
// installed relative to it.
#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "ModuleLoader.h"

#ifndef TOLVANE_HOST_INSTALLED_MODULE_DIR
#define TOLVANE_HOST_INSTALLED_MODULE_DIR "../lib/tolvane"
#endif

namespace tolvane::host {
namespace {

constexpr const char *kModuleFile = "libtolvane.so";

std::string ExecutableDirectory()
{
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) {
        return ".";
    }
    std::string path(buffer, static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

Module *LoadModule(const std::string &path, std::string &error)
{
    // dlopen searches the library path for a bare name; a host loads the
    // file it was given.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *reason = dlerror();
        error = reason != nullptr ? reason : "unknown error";
    }
    return static_cast<Module *>(handle);
}

void *FindEntryPoint(Module *module, const char *name)
{
    return dlsym(module, name);
}

std::vector<std::string> DefaultModulePaths()
{
    // The executable's directory has no symbolic links, so dropping "dir/.."
    // names the same file: /usr/lib/..., not /usr/bin/../lib/....
    const std::filesystem::path dir = ExecutableDirectory();
    return {(dir / kModuleFile).lexically_normal().string(),
            (dir / TOLVANE_HOST_INSTALLED_MODULE_DIR / kModuleFile).lexically_normal().string()};
}

bool FileExists(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

}  // namespace tolvane::host
