// What a host of the plug-in needs from the operating system.
// PlatformPosix.cpp and PlatformWin32.cpp each implement all of it, so the
// host programs have no platform conditionals.
#pragma once

#include <cstdint>
#include <cstdio>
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
bool FileExists(const std::string &path);

// Whether the plug-in on this platform can write its speech into a file.
bool SpeechFileSupported();
// Whether `path` can take the speech, changing nothing: an existing regular
// file (or a symbolic link to one) that can be written, or a file that can
// be created.  Anything else (a directory, device node, FIFO or socket, a
// link to one or to nothing) is refused.  False with a reason in `error`.
bool CheckSpeechFile(const std::string &path, std::string &error);
// Empties or creates the regular file `path`, so that it ends up holding
// this call only, and points the plug-in's voice at it.  False with a reason
// in `error`; a path that is not a regular file is left as it is.
bool UseSpeechFile(const std::string &path, std::string &error);

// The system's text for the error `code` (errno; on Windows GetLastError()
// or WSAGetLastError()), without a closing full stop or line end.  Empty
// when the system has none.
std::string SystemErrorText(unsigned long code);

bool IsTerminal(std::FILE *stream);
// Writes host text to `stream` so that it reads right there: on a Windows
// console the host's code page is converted; elsewhere the bytes go as
// they are.
void WriteText(std::FILE *stream, const std::string &text);
// Whether the program runs under Wine rather than on Windows itself.
bool UnderWine();
// An identifier of the calling thread, unique among the process's threads.
uint64_t CurrentThreadId();

// Makes the calling thread ready to host the plug-in (COM on Windows).
bool PrepareHostThread(std::string &error);
void FinishHostThread();

// Turns UTF-8 text read from a directory file into the 8-bit text the
// plug-in expects from its host.
std::string ToHostText(const std::string &utf8);
// How many bytes of the host text `text` fit into `room` bytes without
// cutting a character in two.
std::size_t FitHostText(const std::string &text, std::size_t room);

}  // namespace tolvane::host
