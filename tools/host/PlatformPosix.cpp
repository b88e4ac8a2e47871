// The host's platform on POSIX: dlopen, the TOLVANE_SPEECH_FILE variable, isatty.
#include <dlfcn.h>
#include <fcntl.h>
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

std::string SystemErrorText(unsigned long code)
{
    return std::strerror(static_cast<int>(code));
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

namespace {

const char *Kind(mode_t mode)
{
    return S_ISDIR(mode)    ? "a directory"
           : S_ISCHR(mode)  ? "a character device"
           : S_ISBLK(mode)  ? "a block device"
           : S_ISFIFO(mode) ? "a FIFO"
           : S_ISSOCK(mode) ? "a socket"
                            : "not a regular file";
}

// Opens the existing regular file `path` for writing without changing it;
// -1 with a reason in `error` for anything else.
int OpenRegularFile(const std::string &path, int flags, std::string &error)
{
    struct stat link;
    if (lstat(path.c_str(), &link) != 0) {
        error = std::strerror(errno);
        return -1;
    }
    const bool isLink = S_ISLNK(link.st_mode);
    struct stat target;
    if (stat(path.c_str(), &target) != 0) {
        error = isLink
                    ? std::string("it is a symbolic link to nothing (") + std::strerror(errno) + ")"
                    : std::strerror(errno);
        return -1;
    }
    if (!S_ISREG(target.st_mode)) {
        error = std::string(isLink ? "it is a symbolic link to " : "it is ") +
                Kind(target.st_mode) + ", not a regular file";
        return -1;
    }
    // Non-blocking, so that a FIFO put in its place meanwhile cannot hold
    // the open; checked once more on what was opened.
    const int fd = open(path.c_str(), flags | O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        close(fd);
        error = "it is not a regular file";
        return -1;
    }
    return fd;
}

bool Exists(const std::string &path)
{
    struct stat link;
    return lstat(path.c_str(), &link) == 0 || errno != ENOENT;
}

// Opens `path` for writing: the regular file that is there, unchanged, or a
// new one (`created`).  -1 with a reason in `error` for anything else.
int OpenSpeechFile(const std::string &path, bool &created, std::string &error)
{
    created = false;
    if (Exists(path)) {
        return OpenRegularFile(path, 0, error);
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    created = true;
    return fd;
}

}  // namespace

bool CheckSpeechFile(const std::string &path, std::string &error)
{
    bool created = false;
    const int fd = OpenSpeechFile(path, created, error);
    if (fd < 0) {
        return false;
    }
    close(fd);
    if (created) {
        unlink(path.c_str());  // it could be made: leave nothing behind
    }
    return true;
}

bool UseSpeechFile(const std::string &path, std::string &error)
{
    bool created = false;
    const int fd = OpenSpeechFile(path, created, error);
    if (fd < 0) {
        return false;
    }
    // The voice appends to a WAV file of its own layout: start it empty.
    const bool emptied = ftruncate(fd, 0) == 0;
    const int truncateError = errno;
    close(fd);
    if (!emptied) {
        error = std::strerror(truncateError);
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

void WriteText(std::FILE *stream, const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
}

bool UnderWine()
{
    return false;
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
