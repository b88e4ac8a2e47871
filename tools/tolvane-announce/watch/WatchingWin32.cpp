#include "Watching.h"

namespace tolvane::announce::watch {

std::string WatchOptionsHelp()
{
    return "  --watch SIP-URI      not in this build: following a SIP extension through\n"
           "                       its server's dialog events is for the native build\n"
           "                       only (Debian has no Windows build of its SIP library)\n";
}

bool CheckWatchOption(const std::string &option, const std::string & /*value*/, std::string &error)
{
    error = option + " is not in this build: watching a SIP extension is for the native build only";
    return false;
}

bool ReadCredentials(WatchSettings & /*settings*/, std::string & /*error*/)
{
    return true;  // never asked: --watch is refused
}

CallSource *OpenWatchSource(WatchSettings /*settings*/, SourceLines /*lines*/)
{
    return nullptr;  // never asked: --watch is refused
}

}  // namespace tolvane::announce::watch
