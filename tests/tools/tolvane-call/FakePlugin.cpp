// A stand-in plug-in for tolvane-call's tests.  It has the entry points of
// the real one, logs what a plug-in without a voice would, and its Connect
// always fails.  Built with TOLVANE_FAKE_WITHOUT_RING it lacks Ring, so a
// host must refuse to use it; built with TOLVANE_FAKE_WRONG_COOKIE it hands
// its host a cookie other than the one it was given.
#include <cstdint>

#if defined(_WIN32)
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#define FAKE_CALL __stdcall
#else
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#define FAKE_CALL
#endif

namespace {

using Log = int32_t(FAKE_CALL *)(uint32_t, const char *);
using Callback = int32_t(FAKE_CALL *)(uint32_t, uint32_t, uint32_t);

uint32_t g_cookie = 0;
Log g_log = nullptr;
uint32_t g_capabilities = 0;

void Say(const char *text)
{
    if (g_log != nullptr) {
        g_log(g_cookie, text);
    }
}

}  // namespace

FAKE_EXPORT void FAKE_CALL GetPhoneInterfaceDescription(int32_t *description)
{
    description[0] = 1;
    description[1] = 0;
}

FAKE_EXPORT void FAKE_CALL GetPhoneCapabilities(uint32_t **capabilities)
{
    *capabilities = &g_capabilities;
}

FAKE_EXPORT void FAKE_CALL ShowSettings(void *) {}

FAKE_EXPORT void FAKE_CALL SetCallbacks(uint32_t cookie, Log log, Callback, Callback)
{
#ifdef TOLVANE_FAKE_WRONG_COOKIE
    cookie ^= 1;
#endif
    g_cookie = cookie;
    g_log = log;
    Say("Phone DLL for TQ58 loaded\n");
}

FAKE_EXPORT void FAKE_CALL SetGetNumberDescriptionCallback(void *) {}

FAKE_EXPORT int32_t FAKE_CALL GetPhoneSettings(uint32_t *settings)
{
    *settings = 1;
    return 0;
}

FAKE_EXPORT int32_t FAKE_CALL SavePhoneSettings(uint32_t *)
{
    return 0;
}

FAKE_EXPORT int32_t FAKE_CALL SetRegistrationState(int32_t)
{
    return 0;
}

FAKE_EXPORT int32_t FAKE_CALL Connect()
{
    Say("Tolvane: Couldn't create voice.\n");
    return 1;
}

FAKE_EXPORT int32_t FAKE_CALL Disconnect()
{
    return 0;
}

#ifndef TOLVANE_FAKE_WITHOUT_RING
FAKE_EXPORT int32_t FAKE_CALL Ring(int32_t)
{
    Say("Ring called\n");
    return 0;
}
#endif

FAKE_EXPORT int32_t FAKE_CALL SetCallState(int32_t, const char *)
{
    Say("SetCallState called\n");
    return 0;
}

FAKE_EXPORT void SomeFunction(const char *) {}
