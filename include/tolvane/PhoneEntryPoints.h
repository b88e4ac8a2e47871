/*
 * The plug-in's entry points as one list, for hosts that load the module and
 * resolve them at run time.
 *
 * TOLVANE_STDCALL_ENTRY_POINTS(X) calls X(name, bytes) for each TOLVANE_CALL
 * entry point, where `bytes` is the size of its arguments: on 32-bit Windows
 * the module also exports it under the decorated name "name@bytes".
 * SomeFunction is cdecl and exported under its plain name only.
 *
 * In C++, tolvane::PluginEntryPoints holds one pointer per entry point and
 * resolves them all through a lookup the host supplies (dlsym,
 * GetProcAddress).
 */
#ifndef TOLVANE_PHONE_ENTRY_POINTS_H
#define TOLVANE_PHONE_ENTRY_POINTS_H

#include "tolvane/PhonePlugin.h"

#define TOLVANE_STDCALL_ENTRY_POINTS(X)   \
    X(GetPhoneInterfaceDescription, 4)    \
    X(GetPhoneCapabilities, 4)            \
    X(ShowSettings, 4)                    \
    X(SetCallbacks, 16)                   \
    X(SetGetNumberDescriptionCallback, 4) \
    X(GetPhoneSettings, 4)                \
    X(SavePhoneSettings, 4)               \
    X(SetRegistrationState, 4)            \
    X(Connect, 0)                         \
    X(Disconnect, 0)                      \
    X(Ring, 4)                            \
    X(SetCallState, 8)

/* Every entry point, SomeFunction last (its `bytes` is 0: it has no
 * decorated name). */
#define TOLVANE_ENTRY_POINTS(X) TOLVANE_STDCALL_ENTRY_POINTS(X) X(SomeFunction, 0)

#ifdef __cplusplus
#include <string>

namespace tolvane {

struct PluginEntryPoints {
#define TOLVANE_ENTRY_POINT_MEMBER(name, bytes) name##Fn name = nullptr;
    TOLVANE_ENTRY_POINTS(TOLVANE_ENTRY_POINT_MEMBER)
#undef TOLVANE_ENTRY_POINT_MEMBER

    /* Looks every entry point up by its plain name with `find(name)`, which
     * returns the address (a data or function pointer) or null.  Returns the
     * names that were not found, separated by ", "; empty when all were. */
    template <class Find>
    std::string Resolve(Find find)
    {
        std::string missing;
#define TOLVANE_ENTRY_POINT_RESOLVE(name, bytes) Take(find(#name), name, #name, missing);
        TOLVANE_ENTRY_POINTS(TOLVANE_ENTRY_POINT_RESOLVE)
#undef TOLVANE_ENTRY_POINT_RESOLVE
        return missing;
    }

private:
    template <class Address, class Fn>
    static void Take(Address address, Fn &slot, const char *name, std::string &missing)
    {
        slot = reinterpret_cast<Fn>(reinterpret_cast<void *>(address));
        if (slot == nullptr) {
            missing += missing.empty() ? name : std::string(", ") + name;
        }
    }
};

}  // namespace tolvane
#endif

#endif /* TOLVANE_PHONE_ENTRY_POINTS_H */
