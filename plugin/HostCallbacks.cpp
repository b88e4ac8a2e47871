#include "HostCallbacks.h"

#include <atomic>
#include <mutex>

namespace tolvane {
namespace {

// Host threads may replace the record while the ring worker logs; the lock
// keeps cookie and callbacks consistent with each other.  Callbacks are called
// outside it, so a slow host log never holds up another thread's update.
std::mutex g_callbacksLock;
HostCallbacks g_callbacks;
std::atomic<TolvaneGetNumberDescriptionCallback> g_lookup{nullptr};

}  // namespace

void StoreHostCallbacks(const HostCallbacks &callbacks)
{
    std::lock_guard<std::mutex> hold(g_callbacksLock);
    g_callbacks = callbacks;
}

HostCallbacks CurrentHostCallbacks()
{
    std::lock_guard<std::mutex> hold(g_callbacksLock);
    return g_callbacks;
}

void StoreNumberDescriptionLookup(TolvaneGetNumberDescriptionCallback lookup)
{
    g_lookup.store(lookup);
}

TolvaneGetNumberDescriptionCallback CurrentNumberDescriptionLookup()
{
    return g_lookup.load();
}

void LogToHost(const char *text)
{
    const HostCallbacks callbacks = CurrentHostCallbacks();
    if (callbacks.lpLog != nullptr) {
        callbacks.lpLog(callbacks.cookie, text);
    }
}

}  // namespace tolvane
