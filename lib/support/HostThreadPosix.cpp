// The host thread on POSIX: nothing to prepare.
#include <pthread.h>

#include "HostThread.h"

namespace tolvane::support {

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
