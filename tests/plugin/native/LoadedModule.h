// The built module as a host loads it: through dlopen, every entry point
// resolved by name.
#pragma once

#include <dlfcn.h>

#include <string>

#include "tolvane/PhoneEntryPoints.h"

#ifndef TOLVANE_MODULE_PATH
#error "TOLVANE_MODULE_PATH must name the built module"
#endif

namespace tolvane::testing {

// The module's entry points, resolved once per process.  A process loads the
// module once and its state lives as long as the process, so whether the host
// has registered yet is tracked here.
struct Module : PluginEntryPoints {
    void *handle = nullptr;
    bool registered = false;
    std::string error;
};

inline Module &Loaded()
{
    static Module module = [] {
        Module m;
        m.handle = dlopen(TOLVANE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (m.handle == nullptr) {
            m.error = dlerror();
            return m;
        }
        const std::string missing =
            m.Resolve([&m](const char *name) { return dlsym(m.handle, name); });
        if (!missing.empty()) {
            m.error = "no entry point " + missing;
        }
        return m;
    }();
    return module;
}

}  // namespace tolvane::testing
