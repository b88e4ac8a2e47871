// What a file that is not a regular file is, in words, on POSIX.
#pragma once

#include <sys/stat.h>

namespace tolvane::support {

// "a directory", "a FIFO", ... for the type bits of `mode`.
inline const char *FileKind(mode_t mode)
{
    return S_ISDIR(mode)    ? "a directory"
           : S_ISCHR(mode)  ? "a character device"
           : S_ISBLK(mode)  ? "a block device"
           : S_ISFIFO(mode) ? "a FIFO"
           : S_ISSOCK(mode) ? "a socket"
           : S_ISREG(mode)  ? "a regular file"
                            : "an unknown kind of file";
}

}  // namespace tolvane::support
