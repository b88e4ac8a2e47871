/*
 * Prepares a host for a call in steps that report their own failures on the console and tell the
 * caller only whether to go on. OpenPlugin picks a path, loads the module and resolves its entry
 * points, stopping at the first step that fails. The speech file is handled apart from that, by a
 * check and then the actual use, and an empty path passes both.
 */
#include "PluginModule.h"

#include <vector>

#include "ModuleLoader.h"
#include "SpeechFile.h"
#include "SystemText.h"

namespace tolvane::host {
namespace {

std::string FindModule(const std::string &requested, support::Console &console)
{
    // A requested path is returned unchecked; when nothing is there, LoadModule fails in
    // OpenPlugin and gives the system's reason.
    if (!requested.empty()) {
        return requested;
    }
    const std::vector<std::string> candidates = DefaultModulePaths();
    for (const std::string &path : candidates) {
        if (FileExists(path)) {
            return path;
        }
    }
    std::string tried;
    for (const std::string &path : candidates) {
        tried += "\n  " + support::PrintableSystemText(path);
    }
    console.Error("no plug-in module found; looked for:" + tried + "\nUse --module PATH.");
    return {};
}

}  // namespace

std::string OpenPlugin(const std::string &requested, support::Console &console,
                       PluginEntryPoints &plugin)
{
    const std::string path = FindModule(requested, console);
    // FindModule has already told the console why, so nothing more is printed here.
    if (path.empty()) {
        return {};
    }
    std::string error;
    Module *module = LoadModule(path, error);
    if (module == nullptr) {
        console.Error("cannot load module '" + support::PrintableSystemText(path) +
                      "': " + support::PrintableSystemText(error));
        return {};
    }
    std::string missing;
    if (!ResolvePlugin(module, plugin, missing)) {
        console.Error("'" + support::PrintableSystemText(path) +
                      "' is not a Tolvane plug-in: no entry point " + missing);
        return {};
    }
    return path;
}

bool CheckSpeechFileOption(const std::string &wav, support::Console &console)
{
    // This test comes first, so a run that asks for no file passes even where speech files are not
    // supported.
    if (wav.empty()) {
        return true;
    }
    if (!SpeechFileSupported()) {
        console.Error(
            "--wav is not available here: Tolvane.dll speaks through the system voice only");
        return false;
    }
    // A file that cannot take the speech is refused and left as it is.
    std::string error;
    if (!CheckSpeechFile(wav, error)) {
        console.Error("cannot write the speech into '" + support::PrintableSystemText(wav) +
                      "': " + error);
        return false;
    }
    return true;
}

bool UseSpeechFileOption(const std::string &wav, support::Console &console)
{
    std::string error;
    if (!wav.empty() && !UseSpeechFile(wav, error)) {
        console.Error("cannot write the speech into '" + support::PrintableSystemText(wav) +
                      "': " + error);
        return false;
    }
    return true;
}

}  // namespace tolvane::host
