// The host's cookie and callbacks, and the log road back to the host.
#pragma once

#include <cstdint>

#include "tolvane/PhonePlugin.h"

namespace tolvane {

struct HostCallbacks {
    uint32_t cookie = 0;
    TolvaneLogCallback lpLog = nullptr;
    TolvaneConnectCallback lpConnect = nullptr;
    TolvaneKeyCallback lpKey = nullptr;
};

// Replaces the registered cookie and callbacks as one record.
void StoreHostCallbacks(const HostCallbacks &callbacks);
// The record as last stored (all zero before the first SetCallbacks).
HostCallbacks CurrentHostCallbacks();

void StoreNumberDescriptionLookup(TolvaneGetNumberDescriptionCallback lookup);
TolvaneGetNumberDescriptionCallback CurrentNumberDescriptionLookup();

// Passes one text to the host's log callback with the cookie, if a log
// callback is registered; otherwise drops it.
void LogToHost(const char *text);

// Calls `lpLog` with (cookie, text).  A C++ exception thrown by the host's
// callback ends there: the line is lost, the caller goes on.
void CallHostLog(TolvaneLogCallback lpLog, uint32_t cookie, const char *text) noexcept;

// Asks the registered number-description lookup, with the cookie, to describe
// `number` into `description` (`size` bytes).  Its result, 0 meaning
// described; 1 when no lookup is registered or when it threw.
int32_t LookUpNumberDescription(const char *number, char *description, int32_t size) noexcept;

}  // namespace tolvane
