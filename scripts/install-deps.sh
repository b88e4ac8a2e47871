#!/usr/bin/env bash
# Installs the Debian packages of the named groups that are missing, as root
# (or through sudo):
#
#   native    the native module, tolvane-call, tolvane-announce and
#             tolvane-calls: compiler, CMake, espeak-ng, pcaudiolib,
#             nlohmann-json, libre, expat, libphonenumber, libnotify (desktop
#             notifications), GLib (the media players paused over D-Bus),
#             libmosquitto (MQTT), help2man (the manual pages)
#   deb       the Debian package on top of native (cmake --workflow --preset
#             deb): dpkg-shlibdeps (dpkg-dev) and file, which CPack runs
#   windows   Tolvane.dll, tolvane-call.exe and tolvane-announce.exe: the
#             MinGW-w64 cross tool chain, and Wine to run them
#   baresip   a softphone tolvane-announce works with
#   twinkle   another one: Twinkle's console build
#   office    a Kamailio SIP server with the presence modules, for the watch
#             source (--watch) to follow an extension on, and netbase
#             (/etc/protocols, without which Kamailio takes no TCP)
#   test      the tests: GoogleTest, Python, clang with libFuzzer, valgrind,
#             zip, baresip, Twinkle, lintian, man (the pages' check), a
#             notification server (dunst under Xvfb, on a private D-Bus),
#             media players to pause (mpv with mpv-mpris, read back with
#             playerctl), an MQTT broker and client (mosquitto,
#             python3-paho-mqtt), what the package needs, ...
#   all       all of them (the default)
#
# apt and dpkg write into a log that is shown only when a step fails.
set -euo pipefail

native=(cmake g++ make pkg-config libespeak-ng-dev libpcaudio-dev espeak-ng-data
  nlohmann-json3-dev libre-dev libexpat1-dev libphonenumber-dev libnotify-dev libglib2.0-dev
  libmosquitto-dev help2man)
deb=(dpkg-dev file)
windows=(g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
  mingw-w64-i686-dev wine wine32:i386)
test=(git debootstrap googletest libgtest-dev python3 python3-pefile clang libclang-rt-14-dev llvm
  valgrind zip lintian man-db dunst xvfb dbus mpv mpv-mpris playerctl mosquitto python3-paho-mqtt
  python3-gi)
baresip=(baresip-core)
twinkle=(twinkle-console)
office=(kamailio kamailio-presence-modules netbase)

[ $# -gt 0 ] || set -- all
packages=()
for group in "$@"; do
  case "$group" in
    native) packages+=("${native[@]}") ;;
    windows) packages+=("${native[@]}" "${windows[@]}") ;;
    deb) packages+=("${native[@]}" "${deb[@]}") ;;
    baresip) packages+=("${baresip[@]}") ;;
    twinkle) packages+=("${twinkle[@]}") ;;
    office) packages+=("${office[@]}") ;;
    test) packages+=("${test[@]}" "${deb[@]}" "${baresip[@]}" "${twinkle[@]}" "${office[@]}") ;;
    all) packages+=("${native[@]}" "${windows[@]}" "${deb[@]}" "${test[@]}" "${baresip[@]}" "${twinkle[@]}" "${office[@]}") ;;
    *) echo "install-deps.sh: unknown group '$group' (native, windows, deb, baresip, twinkle, office, test, all)" >&2; exit 2 ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    case " ${missing[*]} " in *" $package "*) ;; *) missing+=("$package") ;; esac
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
  command -v sudo >/dev/null || {
    echo "install-deps.sh: ${#missing[@]} Debian packages are missing (${missing[*]}), and installing them needs root:" >&2
    echo "install-deps.sh: run this as root, or let your user use sudo (as root: apt-get install sudo && adduser $(id -un) sudo, then log in again)" >&2
    exit 1
  }
fi
log="$(mktemp "${TMPDIR:-/tmp}/tolvane-deps.XXXXXX")"
trap 'rm -f "$log"' EXIT

# One line per step; the step's whole output only if it fails.
step() {
  local what="$1"
  shift
  echo "  $what"
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    echo "install-deps.sh: failed: $what" >&2
    exit 1
  fi
}

echo "Installing ${#missing[@]} Debian packages: ${missing[*]}"
case " ${missing[*]} " in
  *":i386 "*)
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
      step "adding the i386 architecture (for 32-bit Wine)" $sudo dpkg --add-architecture i386
    fi
    ;;
esac
step "updating the package lists" $sudo apt-get update -q
step "downloading and installing (on a fresh machine the longest step)" \
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  "${missing[@]}"
echo "  done"
