#!/bin/sh
# wine_server.sh make|start|stop PREFIX
#
# The Wine prefix of the tests and its server, the prefix's folder given as
# an argument, never through a shell's command line (a checkout's path may
# hold spaces, quotes, $ or &):
#   make   makes the prefix once (wineboot), ready when .tolvane-ready is there
#   start  starts its server, persistent and writing nowhere, and its system
#          processes; drive T: holds a link to the build tree's
#          Tolvane.dll (beside the prefix), for a test in a locale this
#          system lacks, where Wine can name no file of a folder such as
#          "Zoë's" by its Z: path (the drive holds nothing else, so no other
#          file is named on it)
#   stop   ends the server and waits for it
set -e
[ $# -eq 2 ] || { echo "usage: wine_server.sh make|start|stop PREFIX" >&2; exit 2; }
WINEPREFIX="$2"
WINEDEBUG=-all
WINEARCH=win32
WINEDLLOVERRIDES="mscoree,mshtml,winedbg.exe="
export WINEPREFIX WINEDEBUG WINEARCH WINEDLLOVERRIDES
unset DISPLAY WAYLAND_DISPLAY
case "$1" in
  make)
    [ -f "$WINEPREFIX/.tolvane-ready" ] && exit 0
    wineboot -i
    wineserver -w
    touch "$WINEPREFIX/.tolvane-ready"
    ;;
  start)
    mkdir -p "$WINEPREFIX/drive_t"
    ln -sfn ../../Tolvane.dll "$WINEPREFIX/drive_t/Tolvane.dll"
    ln -sfn ../drive_t "$WINEPREFIX/dosdevices/t:"
    wineserver -k 2>/dev/null || true
    wineserver -p </dev/null >/dev/null 2>&1
    wine cmd /c exit </dev/null >/dev/null 2>&1
    ;;
  stop)
    wineserver -k || true
    wineserver -w
    ;;
  *) echo "wine_server.sh: unknown command $1" >&2; exit 2 ;;
esac
