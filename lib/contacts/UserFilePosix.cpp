// Files the user names, on POSIX: opened with O_NONBLOCK, so that a FIFO
// cannot hold the open, and checked with fstat on what was opened.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "FileKindPosix.h"
#include "UserFileOpen.h"

namespace tolvane::contacts {

struct OpenUserFile {
    int fd;
};

namespace {

std::string NotRegular(mode_t mode)
{
    return std::string("it is ") + support::FileKind(mode) + ", not a regular file";
}

}  // namespace

OpenUserFile *OpenRegularUserFile(const std::string &path, uint64_t &size, std::string &error)
{
    error.clear();
    // A path that is plainly not a regular file is not even opened: opening
    // some devices does something.
    struct stat named;
    if (stat(path.c_str(), &named) != 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(named.st_mode)) {
        error = NotRegular(named.st_mode);
        return nullptr;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    // What was opened, which may have been put in the path's place meanwhile.
    struct stat opened;
    if (fstat(fd, &opened) != 0) {
        error = std::strerror(errno);
    } else if (!S_ISREG(opened.st_mode)) {
        error = NotRegular(opened.st_mode);
    }
    if (!error.empty()) {
        close(fd);
        return nullptr;
    }
    size = opened.st_size > 0 ? static_cast<uint64_t>(opened.st_size) : 0;
    return new OpenUserFile{fd};
}

long long ReadUserFileBytes(OpenUserFile *file, char *into, std::size_t room, std::string &error)
{
    for (;;) {
        const ssize_t got = read(file->fd, into, room);
        if (got >= 0) {
            return got;
        }
        if (errno != EINTR) {
            error = std::strerror(errno);
            return -1;
        }
    }
}

bool UserFileIsPrivate(OpenUserFile *file, std::string &error)
{
    struct stat opened;
    if (fstat(file->fd, &opened) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (opened.st_uid != geteuid()) {
        error = "it belongs to another user";
        return false;
    }
    if ((opened.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(opened.st_mode & 07777));
        error = std::string("it is open to others (mode ") + mode + ")";
        return false;
    }
    return true;
}

void CloseUserFile(OpenUserFile *file)
{
    close(file->fd);
    delete file;
}

}  // namespace tolvane::contacts
