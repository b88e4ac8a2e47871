#include "HostCallbacks.h"

#include <atomic>
#include <mutex>

#include "Lasting.h"

namespace tolvane {
namespace {

// Host threads may replace the record while the ring worker logs; the lock
// keeps cookie and callbacks consistent with each other.  Callbacks are called
// outside it, so a slow host log never holds up another thread's update, and
// a host that calls back in from its log never finds the lock taken.
struct Registry {
    std::mutex lock;
    HostCallbacks callbacks;  // guarded by lock
    std::atomic<TolvaneGetNumberDescriptionCallback> lookup{nullptr};
};

Lasting<Registry> g_registry;

Registry &R()
{
    return *g_registry;
}

}  // namespace

void StoreHostCallbacks(const HostCallbacks &callbacks)
{
    std::lock_guard<std::mutex> hold(R().lock);
    R().callbacks = callbacks;
}

HostCallbacks CurrentHostCallbacks()
{
    std::lock_guard<std::mutex> hold(R().lock);
    return R().callbacks;
}

void StoreNumberDescriptionLookup(TolvaneGetNumberDescriptionCallback lookup)
{
    R().lookup.store(lookup);
}

TolvaneGetNumberDescriptionCallback CurrentNumberDescriptionLookup()
{
    return R().lookup.load();
}

void CallHostLog(TolvaneLogCallback lpLog, uint32_t cookie, const char *text) noexcept
{
    try {
        lpLog(cookie, text);
    } catch (...) {
        // The host's exception is the host's: the line is lost, nothing else.
    }
}

void LogToHost(const char *text)
{
    const HostCallbacks callbacks = CurrentHostCallbacks();
    if (callbacks.lpLog != nullptr) {
        CallHostLog(callbacks.lpLog, callbacks.cookie, text);
    }
}

int32_t LookUpNumberDescription(const char *number, char *description, int32_t size) noexcept
{
    const TolvaneGetNumberDescriptionCallback lookup = CurrentNumberDescriptionLookup();
    if (lookup == nullptr) {
        return 1;
    }
    try {
        return lookup(CurrentHostCallbacks().cookie, number, description, size);
    } catch (...) {
        return 1;  // a lookup that threw described nothing
    }
}

}  // namespace tolvane
