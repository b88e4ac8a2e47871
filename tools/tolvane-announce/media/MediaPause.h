// Quiet for the announcement (--pause-media): the media players that play
// when a call begins to be announced are paused, and when it is no longer
// announced exactly those are resumed: not one the user played, paused or
// stopped meanwhile, not one that was paused already.
//
// MediaPausePosix.cpp speaks MPRIS to the players on the session D-Bus
// through GLib's GDBus, from a thread of its own: no caller ever waits for
// the bus or a player, every call on the bus has a bounded timeout, and the
// players are asked side by side, so one that never answers delays none of
// the others.  MediaPauseWin32.cpp has none (native builds only).
#pragma once

#include <string>

#include "SourceLines.h"

namespace tolvane::announce::media {

class MediaPause {
public:
    virtual ~MediaPause() = default;
    // A call began to be announced: the players that play are paused.
    // Never waits.
    virtual void Announcing() = 0;
    // No call is announced any more: the players paused for it are resumed.
    // Never waits.
    virtual void Announced() = 0;
    // Waits (a few seconds at most) until what was asked is done, so that
    // the players are resumed before the program ends.
    virtual void Flush() = 0;
};

// Whether this build can pause media players.
bool MediaPauseBuilt();
// The --pause-media lines of --help.
std::string PauseMediaHelp();

// The pauser, or null where the build has none.  What it does to a player,
// a player that does not answer and a missing session bus are said through
// `say` when they happen; the calls go on.
MediaPause *OpenMediaPause(const SourceLines &say);

}  // namespace tolvane::announce::media
