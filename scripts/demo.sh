#!/usr/bin/env bash
# Tries the plug-in: installs what is missing, builds the native module and
# tolvane-call, and announces a sample call from 2015551, described as
# "Alice" by the host's lookup, ringing for 6 s.
#
# Where a sound device plays, the announcement is heard.  Where none does,
# the plug-in reports that it could not speak, and the call is made again
# with the speech going into build/announcement.wav: a recording of what a
# listener would have heard.
#
#   scripts/demo.sh              the native call
#   scripts/demo.sh --windows    then also Tolvane.dll and tolvane-call.exe
#                                under Wine, up to Wine's speak failure: the
#                                expected end, exit status 0; any other
#                                failure ends the demo with its status
#
# TOLVANE_BUILD_ROOT (default: build) is where the builds and the WAV go.
# Installs only what the demo needs: compiler, CMake and espeak-ng; with
# --windows also the MinGW-w64 cross tool chain and Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

windows=0
for arg in "$@"; do
  case "$arg" in
    --windows) windows=1 ;;
    -h|--help) sed -n '2,/^[^#]/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "demo.sh: unknown argument '$arg' (try --help)" >&2; exit 2 ;;
  esac
done

root="${TOLVANE_BUILD_ROOT:-build}"
native="$root/native"
wav="$root/announcement.wav"
number=2015551
name=Alice
ring=6

say() { printf '\n== %s\n' "$*"; }

say "Installing missing Debian packages (if any)"
if [ "$windows" -eq 1 ]; then
  scripts/install-deps.sh native windows
else
  scripts/install-deps.sh native
fi

say "Building the native module and tolvane-call in $native"
cmake --preset native -B "$native" >/dev/null
cmake --build "$native" -j"$(nproc)" --target tolvane tolvane-call >/dev/null

say "Announcing a call from $number ($name) on the sound device, ringing $ring s"
errors="$(mktemp)"
trap 'rm -f "$errors"' EXIT
status=0
"$native/tolvane-call" --name "$name" --ring "$ring" "$number" 2>"$errors" || status=$?
if [ "$status" -eq 0 ]; then
  say "Done: the call was announced on the sound device."
else
  grep '^tolvane-call:' "$errors" >&2 || true
  # Only the missing sound device is met by a recording.
  if [ "$status" -ne 1 ] || ! grep -q '^tolvane-call: no sound device' "$errors"; then
    exit "$status"
  fi
  say "No sound device could play the speech; making the call again into $wav"
  "$native/tolvane-call" --name "$name" --ring "$ring" --wav "$wav" "$number"
  say "Done: the announcement is in $wav ($(du -h "$wav" | cut -f1))."
  echo "Nothing plays sound on this machine: copy the file to one with speakers and"
  echo "open it with any audio player."
fi

if [ "$windows" -eq 1 ]; then
  win32="$root/win32"
  say "Building Tolvane.dll and tolvane-call.exe in $win32"
  cmake --preset win32 -B "$win32" >/dev/null
  cmake --build "$win32" -j"$(nproc)" --target Tolvane tolvane-call >/dev/null
  say "The same call under Wine: Wine's system voice is created but cannot speak"
  status=0
  WINEPREFIX="$(realpath "$win32")/wineprefix" WINEARCH=win32 WINEDEBUG=-all \
    WINEDLLOVERRIDES=mscoree,mshtml= \
    wine "$win32/tolvane-call.exe" --name "$name" --ring "$ring" "$number" 2>"$errors" || status=$?
  cat "$errors" >&2
  # The one failure expected here is Wine's: its voice cannot speak
  # (E_NOTIMPL), which tolvane-call.exe reports with exit status 1.  Any
  # other outcome ends the demo with that status.
  if [ "$status" -eq 1 ] && grep -q "^tolvane-call: Wine's system voice cannot speak" "$errors"; then
    say "Done: under Wine the call went through up to Wine's speak failure, the expected end"
    echo "(tolvane-call.exe exited with status 1, as for every speak failure; Wine's voice"
    echo "cannot speak, so this is as far as a call goes under Wine).  On Windows the same"
    echo "call is heard through the system voice."
  elif [ "$status" -eq 0 ]; then
    say "Done: under Wine the call was announced (this Wine's voice can speak)."
  else
    say "Failed: tolvane-call.exe under Wine exited with status $status, not at Wine's speak failure (see above)"
    exit "$status"
  fi
fi
