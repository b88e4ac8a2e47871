// Host text on a POSIX terminal: the bytes as they are.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "Terminal.h"

namespace tolvane::support {

bool IsTerminal(std::FILE *stream)
{
    return isatty(fileno(stream)) == 1;
}

bool SameFile(std::FILE *one, std::FILE *other)
{
    struct stat a {};
    struct stat b {};
    return fstat(fileno(one), &a) == 0 && fstat(fileno(other), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

void WriteText(std::FILE *stream, const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
}

void IgnoreBrokenPipes()
{
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace tolvane::support
