// The host's platform on POSIX: dlopen, the TOLVANE_SPEECH_FILE variable, isatty.
#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "Platform.h"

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
    const std::string dir = ExecutableDirectory();
    return {dir + "/" + kModuleFile,
            dir + "/" + TOLVANE_HOST_INSTALLED_MODULE_DIR + "/" + kModuleFile};
}

bool FileExists(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

bool SpeechFileSupported()
{
    return true;
}

bool UseSpeechFile(const std::string &path, std::string &error)
{
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        error = "cannot replace '" + path + "': " + std::strerror(errno);
        return false;
    }
    if (setenv("TOLVANE_SPEECH_FILE", path.c_str(), 1) != 0) {
        error = std::string("cannot set TOLVANE_SPEECH_FILE: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool IsTerminal(std::FILE *stream)
{
    return isatty(fileno(stream)) == 1;
}

uint64_t CurrentThreadId()
{
    return static_cast<uint64_t>(pthread_self());
}

bool PrepareHostThread(std::string & /*error*/)
{
    return true;
}

void FinishHostThread() {}

std::string ToHostText(const std::string &utf8)
{
    return utf8;  // the POSIX module reads host text as UTF-8
}

std::size_t FitHostText(const std::string &text, std::size_t room)
{
    if (text.size() <= room) {
        return text.size();
    }
    std::size_t length = room;
    // Do not leave the start of a UTF-8 sequence without its end.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
        --length;
    }
    return length;
}

}  // namespace tolvane::host
