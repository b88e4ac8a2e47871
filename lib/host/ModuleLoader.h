// Loading the plug-in module and finding its entry points; where a host looks
// for it.  ModuleLoaderPosix.cpp (dlopen) and ModuleLoaderWin32.cpp
// (LoadLibrary).
#pragma once

#include <string>
#include <vector>

#include "tolvane/PhoneEntryPoints.h"

namespace tolvane::host {

// A loaded plug-in module.  Modules are never unloaded: a ring worker may
// still be finishing its last steps when the call is over.
struct Module;

// Loads the module at `path`.  Null on failure, with the system's reason in
// `error`.
Module *LoadModule(const std::string &path, std::string &error);
// The address of the entry point exported under `name`, or null.
void *FindEntryPoint(Module *module, const char *name);
// Resolves every entry point of the plug-in by its plain name.  False when
// any is missing; `missing` then lists their names.
inline bool ResolvePlugin(Module *module, PluginEntryPoints &plugin, std::string &missing)
{
    missing = plugin.Resolve([module](const char *name) { return FindEntryPoint(module, name); });
    return missing.empty();
}

// The paths where a host looks for the plug-in, in order: the module built
// beside the executable, then the installed one.
std::vector<std::string> DefaultModulePaths();
// Whether anything exists at `path`.
bool FileExists(const std::string &path);

}  // namespace tolvane::host
