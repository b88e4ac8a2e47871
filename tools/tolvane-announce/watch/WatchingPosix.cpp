/*
 * Connects the program's watch options to the SIP watch source: the option values are checked, a
 * credentials file is loaded into the settings, and the settings then move into the source.
 * Credentials have to be read before the source is opened, since OpenWatchSource takes the
 * settings as they stand.
 */
#include "Watching.h"

#include "NeverDestroyed.h"

namespace tolvane::announce::watch {
std::string WatchOptionsHelp()
{
    return "  --watch SIP-URI      the calls of a SIP extension (sip:200@pbx.example.com),\n"
           "                       followed through its server's dialog events; may be\n"
           "                       given for several extensions\n"
           "  --watch-from SIP-URI  the watcher's own address (default sip:tolvane@\n"
           "                       the first extension's host)\n"
           "  --credentials FILE   for a server that challenges: lines REALM USER:PASSWORD\n"
           "                       ('*' for any realm); FILE must be the user's own and\n"
           "                       private (mode 0600)\n"
           "  --watch-expires SECONDS  how long each subscription is asked for (default\n"
           "                       120; a server that restarted or is gone is noticed\n"
           "                       within about this time)\n";
}

bool CheckWatchOption(const std::string &option, const std::string &value, std::string &error)
{
    // Both options take the same URI check; its reason is prefixed with the option's name, as in
    // "--watch: reason".
    if (!CheckWatchUri(value, error)) {
        error = option + ": " + error;
        return false;
    }
    return true;
}

bool ReadCredentials(WatchSettings &settings, std::string &error)
{
    // An empty path short-circuits to success, leaving credentials and error untouched.
    return settings.credentialsPath.empty() ||
           LoadCredentials(settings.credentialsPath, settings.credentials, error);
}

CallSource *OpenWatchSource(WatchSettings settings, SourceLines lines)
{
    // The object lives until the process ends, so callers must not delete the pointer.
    return &support::NeverDestroyed<WatchSource>(std::move(settings), std::move(lines));
}

}  // namespace tolvane::announce::watch
