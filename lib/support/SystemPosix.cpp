// The system's small services on POSIX: its text is UTF-8, as the terminal
// reads it; its error texts (strerror); the host thread, which needs no
// preparing.
#include <pthread.h>

#include <cstring>

#include "HostThread.h"
#include "SystemError.h"
#include "SystemText.h"
#include "UntrustedText.h"

namespace tolvane::support {

std::string SystemTextFromUtf8(const std::string &utf8)
{
    return utf8;
}

std::string Utf8FromSystemText(const std::string &text)
{
    return text;
}

std::string PrintableSystemText(const std::string &text)
{
    return EscapeControlsOfPath(text);
}

std::string SystemErrorText(unsigned long code)
{
    return std::strerror(static_cast<int>(code));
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

}  // namespace tolvane::support
