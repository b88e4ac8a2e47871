// The exported entry points of the phone plug-in.
//
// Every entry point catches whatever the code below it might throw: no C++
// exception may reach the host.
#include <cstdio>

#include "HostCallbacks.h"
#include "RingWorker.h"
#include "Voice.h"
#include "platform/Edge.h"
#include "tolvane/LogTexts.h"
#include "tolvane/PhonePlugin.h"

namespace {

// Kept in the module's static data for as long as it is loaded; the plug-in
// never reads or writes it after load.
PhoneCapabilities g_capabilities = {0};

constexpr int kCallbacksPreconditionLine = 59;

template <class Body>
int32_t Guarded(Body body) noexcept
{
    try {
        return body();
    } catch (...) {
        return 1;
    }
}

}  // namespace

extern "C" {

void TOLVANE_CALL GetPhoneInterfaceDescription(PhoneInterfaceDescription *description)
{
    if (description != nullptr) {
        description->major = 1;
        description->minor = 0;
    }
}

void TOLVANE_CALL GetPhoneCapabilities(PhoneCapabilities **capabilities)
{
    if (capabilities != nullptr) {
        *capabilities = &g_capabilities;
    }
}

void TOLVANE_CALL ShowSettings(void *parentWindow)
{
    tolvane::edge::ShowMessage(parentWindow, "No additional settings.", "Device DLL");
}

void TOLVANE_CALL SetCallbacks(uint32_t cookie, TolvaneLogCallback lpLog,
                               TolvaneConnectCallback lpConnect, TolvaneKeyCallback lpKey)
{
    if (!(cookie && lpLog && lpConnect && lpKey)) {
        char line[128];
        std::snprintf(line, sizeof line, "Assertion failed: %s, file %s, line %d",
                      "cookie && lpLog && lpConnect && lpKey", "Phone", kCallbacksPreconditionLine);
        tolvane::edge::ReportAssertionFailure(line);
    }
    Guarded([&] {
        tolvane::StoreHostCallbacks({cookie, lpLog, lpConnect, lpKey});
        return 0;
    });
    if (lpLog != nullptr) {
        tolvane::CallHostLog(lpLog, cookie, tolvane::log_text::kLoaded);
    }
}

void TOLVANE_CALL SetGetNumberDescriptionCallback(TolvaneGetNumberDescriptionCallback lookup)
{
    tolvane::StoreNumberDescriptionLookup(lookup);
}

int32_t TOLVANE_CALL GetPhoneSettings(PhoneSettings *settings)
{
    if (settings != nullptr) {
        settings->first = 1;
    }
    return 0;
}

int32_t TOLVANE_CALL SavePhoneSettings(PhoneSettings * /*settings*/)
{
    return 0;
}

int32_t TOLVANE_CALL SetRegistrationState(int32_t /*state*/)
{
    return 0;
}

int32_t TOLVANE_CALL Connect(void)
{
    return Guarded([] { return tolvane::CreateHeldVoice(); });
}

int32_t TOLVANE_CALL Disconnect(void)
{
    Guarded([] {
        // A host that disconnects while the phone still rings: end the ringing
        // first, so the voice is never released under a running utterance.
        // From a callback on the ring's own thread this does not wait; no
        // utterance is running then.
        tolvane::StopRingThreadIfRunning();
        return tolvane::ReleaseHeldVoice();
    });
    return 0;
}

int32_t TOLVANE_CALL Ring(int32_t state)
{
    Guarded([state] {
        if (state != 0) {
            tolvane::StartRingThread();
        } else {
            tolvane::StopRingThread();
        }
        return 0;
    });
    return 0;
}

int32_t TOLVANE_CALL SetCallState(int32_t state, const char *text)
{
    Guarded([&] {
        tolvane::RecordCallState(state, text);
        return 0;
    });
    return 0;
}

void SomeFunction(const char *text)
{
    tolvane::edge::ShowMessage(nullptr, text != nullptr ? text : "", "DLL Message");
}

}  // extern "C"
