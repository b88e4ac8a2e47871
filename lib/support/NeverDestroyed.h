// State that lasts as long as the process, kept one way in the host
// programs: made once and never destroyed, because threads that the program
// does not end (the plug-in's ring worker logging, asking its lookup) may
// still use it while the process exits.  Every such object stays reachable
// from one list, so a leak check at exit does not take it for a leak.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

namespace tolvane::support {

// Keeps `object` reachable until the process ends.
inline void KeepForTheProcess(const void *object)
{
    static std::mutex *const lock = new std::mutex;
    static std::vector<const void *> *const kept = new std::vector<const void *>;
    std::lock_guard<std::mutex> hold(*lock);
    kept->push_back(object);
}

// A new T made of `args`, never destroyed.
template <typename T, typename... Args>
T &NeverDestroyed(Args &&...args)
{
    T *const object = new T(std::forward<Args>(args)...);
    KeepForTheProcess(object);
    return *object;
}

}  // namespace tolvane::support
