// No media players paused in the Windows build: --pause-media is refused
// there (see Options.cpp).
#include "MediaPause.h"

namespace tolvane::announce::media {

bool MediaPauseBuilt()
{
    return false;
}

std::string PauseMediaHelp()
{
    return "  --pause-media        not in this build: pausing media players is for the\n"
           "                       native build only\n";
}

MediaPause *OpenMediaPause(const SourceLines &say)
{
    (void)say;
    return nullptr;
}

}  // namespace tolvane::announce::media
