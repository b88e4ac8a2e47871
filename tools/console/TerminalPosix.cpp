// Host text on a POSIX terminal: the bytes as they are.
#include <unistd.h>

#include <csignal>

#include "Terminal.h"

namespace tolvane::host {

bool IsTerminal(std::FILE *stream)
{
    return isatty(fileno(stream)) == 1;
}

void WriteText(std::FILE *stream, const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
}

void IgnoreBrokenPipes()
{
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace tolvane::host
