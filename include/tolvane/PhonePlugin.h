/*
 * Tolvane phone plug-in: the interface a softphone host uses.
 *
 * The host loads the module, registers its callbacks with SetCallbacks, and
 * drives calls with Connect, SetCallState, Ring and Disconnect.  All entry
 * points except SomeFunction use TOLVANE_CALL (stdcall on 32-bit Windows:
 * arguments pushed right to left, removed by the callee).  Every text
 * exchanged with the host is 8-bit and NUL-terminated.  Where a function
 * returns a result, 0 means success and 1 failure.
 *
 * Usable from C and C++.
 */
#ifndef TOLVANE_PHONE_PLUGIN_H
#define TOLVANE_PHONE_PLUGIN_H

#include <stdint.h>

#if defined(_WIN32)
#define TOLVANE_CALL __stdcall
#else
#define TOLVANE_CALL
#endif

#if defined(TOLVANE_BUILDING_PLUGIN) && !defined(_WIN32)
#define TOLVANE_API __attribute__((visibility("default")))
#else
#define TOLVANE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Host callbacks.  The first argument is always the cookie the host gave to
 * SetCallbacks, passed back untouched. */
typedef int32_t(TOLVANE_CALL *TolvaneLogCallback)(uint32_t cookie, const char *text);
typedef int32_t(TOLVANE_CALL *TolvaneConnectCallback)(uint32_t cookie, uint32_t a, uint32_t b);
typedef int32_t(TOLVANE_CALL *TolvaneKeyCallback)(uint32_t cookie, uint32_t a, uint32_t b);
/* Writes a NUL-terminated description of `number` into `description`
 * (`size` bytes) and returns 0, or returns non-zero when it has none. */
typedef int32_t(TOLVANE_CALL *TolvaneGetNumberDescriptionCallback)(uint32_t cookie,
                                                                   const char *number,
                                                                   char *description, int32_t size);

/* Filled by the plug-in: major 1, minor 0. */
typedef struct PhoneInterfaceDescription {
    int32_t major;
    int32_t minor;
} PhoneInterfaceDescription;

/* Owned by the plug-in; one 32-bit word, zero, never changed by it. */
typedef struct PhoneCapabilities {
    uint32_t reserved;
} PhoneCapabilities;

/* Owned by the host; the plug-in writes only the first field. */
typedef struct PhoneSettings {
    uint32_t first;
} PhoneSettings;

TOLVANE_API void TOLVANE_CALL GetPhoneInterfaceDescription(PhoneInterfaceDescription *description);
TOLVANE_API void TOLVANE_CALL GetPhoneCapabilities(PhoneCapabilities **capabilities);
TOLVANE_API void TOLVANE_CALL ShowSettings(void *parentWindow);
TOLVANE_API void TOLVANE_CALL SetCallbacks(uint32_t cookie, TolvaneLogCallback lpLog,
                                           TolvaneConnectCallback lpConnect,
                                           TolvaneKeyCallback lpKey);
TOLVANE_API void TOLVANE_CALL
SetGetNumberDescriptionCallback(TolvaneGetNumberDescriptionCallback lookup);
TOLVANE_API int32_t TOLVANE_CALL GetPhoneSettings(PhoneSettings *settings);
TOLVANE_API int32_t TOLVANE_CALL SavePhoneSettings(PhoneSettings *settings);
TOLVANE_API int32_t TOLVANE_CALL SetRegistrationState(int32_t state);
TOLVANE_API int32_t TOLVANE_CALL Connect(void);
TOLVANE_API int32_t TOLVANE_CALL Disconnect(void);
TOLVANE_API int32_t TOLVANE_CALL Ring(int32_t state);
TOLVANE_API int32_t TOLVANE_CALL SetCallState(int32_t state, const char *text);
/* cdecl, exported under its plain name only. */
TOLVANE_API void SomeFunction(const char *text);

/* Pointer types for hosts that resolve the entry points at run time. */
typedef void(TOLVANE_CALL *GetPhoneInterfaceDescriptionFn)(PhoneInterfaceDescription *);
typedef void(TOLVANE_CALL *GetPhoneCapabilitiesFn)(PhoneCapabilities **);
typedef void(TOLVANE_CALL *ShowSettingsFn)(void *);
typedef void(TOLVANE_CALL *SetCallbacksFn)(uint32_t, TolvaneLogCallback, TolvaneConnectCallback,
                                           TolvaneKeyCallback);
typedef void(TOLVANE_CALL *SetGetNumberDescriptionCallbackFn)(TolvaneGetNumberDescriptionCallback);
typedef int32_t(TOLVANE_CALL *GetPhoneSettingsFn)(PhoneSettings *);
typedef int32_t(TOLVANE_CALL *SavePhoneSettingsFn)(PhoneSettings *);
typedef int32_t(TOLVANE_CALL *SetRegistrationStateFn)(int32_t);
typedef int32_t(TOLVANE_CALL *ConnectFn)(void);
typedef int32_t(TOLVANE_CALL *DisconnectFn)(void);
typedef int32_t(TOLVANE_CALL *RingFn)(int32_t);
typedef int32_t(TOLVANE_CALL *SetCallStateFn)(int32_t, const char *);
typedef void (*SomeFunctionFn)(const char *);

#ifdef __cplusplus
}
#endif

#endif /* TOLVANE_PHONE_PLUGIN_H */
