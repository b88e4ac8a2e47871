/*
 * Holds one pending request in an atomic: a newer one replaces an older, and taking it leaves
 * kNone.
 */
#include "QuietSignals.h"

#include <atomic>

namespace tolvane::announce {
namespace {

std::atomic<int> g_request{static_cast<int>(QuietRequest::kNone)};
std::atomic<support::Wakeup *> g_wakeup{nullptr};

}  // namespace

void WakeOnQuietRequest(support::Wakeup &wakeup)
{
    // Stored before the request is read, so a request arriving in between still wakes it, perhaps
    // twice.
    g_wakeup = &wakeup;
    if (g_request != static_cast<int>(QuietRequest::kNone)) {
        wakeup.Wake();  // one came before
    }
}

void RequestQuiet(QuietRequest request)
{
    g_request = static_cast<int>(request);
    if (support::Wakeup *wakeup = g_wakeup.load()) {
        wakeup->Wake();
    }
}

QuietRequest TakeQuietRequest()
{
    return static_cast<QuietRequest>(g_request.exchange(static_cast<int>(QuietRequest::kNone)));
}

}  // namespace tolvane::announce
