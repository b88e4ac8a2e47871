// Worker threads and the (empty) apartment on POSIX.  The module is linked
// with -z nodelete, so its code stays mapped under a worker that is still
// finishing when the host unloads it.
#include <pthread.h>

#include "platform/Edge.h"

namespace tolvane::edge {
namespace {

void *ThreadEntry(void *proc)
{
    reinterpret_cast<WorkerProc>(proc)();
    return nullptr;
}

}  // namespace

bool StartWorkerThread(WorkerProc proc) noexcept
{
    pthread_t thread;
    if (pthread_create(&thread, nullptr, &ThreadEntry, reinterpret_cast<void *>(proc)) != 0) {
        return false;
    }
    pthread_detach(thread);
    return true;
}

uint64_t CurrentThreadId() noexcept
{
    return static_cast<uint64_t>(pthread_self());
}

bool ProcessIsEnding() noexcept
{
    // The module's statics are destroyed only as the process ends: the real
    // module is never unloaded (-z nodelete), the fake one never loaded.
    return true;
}

int32_t JoinApartment() noexcept
{
    return 0;
}

void LeaveApartment() noexcept {}

}  // namespace tolvane::edge
