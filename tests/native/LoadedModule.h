// The built module as a host loads it: through dlopen, every entry point
// resolved by name.
#pragma once

#include <dlfcn.h>

#include <string>

#include "tolvane/PhonePlugin.h"

#ifndef TOLVANE_MODULE_PATH
#error "TOLVANE_MODULE_PATH must name the built module"
#endif

namespace tolvane::testing {

// The module's entry points, resolved once per process.  A process loads the
// module once and its state lives as long as the process, so whether the host
// has registered yet is tracked here.
struct Module {
    void *handle = nullptr;
    GetPhoneInterfaceDescriptionFn GetPhoneInterfaceDescription = nullptr;
    GetPhoneCapabilitiesFn GetPhoneCapabilities = nullptr;
    ShowSettingsFn ShowSettings = nullptr;
    SetCallbacksFn SetCallbacks = nullptr;
    SetGetNumberDescriptionCallbackFn SetGetNumberDescriptionCallback = nullptr;
    GetPhoneSettingsFn GetPhoneSettings = nullptr;
    SavePhoneSettingsFn SavePhoneSettings = nullptr;
    SetRegistrationStateFn SetRegistrationState = nullptr;
    ConnectFn Connect = nullptr;
    DisconnectFn Disconnect = nullptr;
    RingFn Ring = nullptr;
    SetCallStateFn SetCallState = nullptr;
    SomeFunctionFn SomeFunction = nullptr;
    bool registered = false;
    std::string error;
};

template <class Fn>
inline void Resolve(Module &module, Fn &fn, const char *name)
{
    fn = reinterpret_cast<Fn>(dlsym(module.handle, name));
    if (fn == nullptr) {
        module.error += std::string("no entry point ") + name + "; ";
    }
}

inline Module &Loaded()
{
    static Module module = [] {
        Module m;
        m.handle = dlopen(TOLVANE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (m.handle == nullptr) {
            m.error = dlerror();
            return m;
        }
        Resolve(m, m.GetPhoneInterfaceDescription, "GetPhoneInterfaceDescription");
        Resolve(m, m.GetPhoneCapabilities, "GetPhoneCapabilities");
        Resolve(m, m.ShowSettings, "ShowSettings");
        Resolve(m, m.SetCallbacks, "SetCallbacks");
        Resolve(m, m.SetGetNumberDescriptionCallback, "SetGetNumberDescriptionCallback");
        Resolve(m, m.GetPhoneSettings, "GetPhoneSettings");
        Resolve(m, m.SavePhoneSettings, "SavePhoneSettings");
        Resolve(m, m.SetRegistrationState, "SetRegistrationState");
        Resolve(m, m.Connect, "Connect");
        Resolve(m, m.Disconnect, "Disconnect");
        Resolve(m, m.Ring, "Ring");
        Resolve(m, m.SetCallState, "SetCallState");
        Resolve(m, m.SomeFunction, "SomeFunction");
        return m;
    }();
    return module;
}

}  // namespace tolvane::testing
