#!/usr/bin/env bash
# installed_checks.sh PACKAGE.deb MULTIARCH, run as root inside a fresh Debian root
# (by deb_test.sh): installs the package with apt-get, which brings its
# dependencies, and checks it as a user would meet it: a call from the
# installed program, the README and the pages (without the tests' markers),
# every manual page, the systemd user unit and its
# ExecStart line, then that dpkg -r leaves no file of the package behind.
set -euo pipefail
deb="$1"
multiarch="$2"
export DEBIAN_FRONTEND=noninteractive

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
step() { echo "== $*"; }

step "apt-get install $deb"
if ! apt-get update -q >/tmp/apt.log 2>&1; then
  cat /tmp/apt.log >&2
  echo "skipped: apt-get update failed: the Debian mirror cannot be reached" >&2
  exit 77
fi
apt-get install -y -q --no-install-recommends "$deb" >/tmp/apt.log 2>&1 || {
  cat /tmp/apt.log >&2
  fail "apt-get install failed"
}
echo "   set up tolvane and the $(($(grep -c '^Setting up ' /tmp/apt.log) - 1)) packages it needs"
files="$(dpkg -L tolvane)"
programs=($(grep '^/usr/bin/.' <<<"$files"))

step "the README and the pages in /usr/share/doc/tolvane"
[ -f /usr/share/doc/tolvane/README.md ] && [ -f /usr/share/doc/tolvane/docs/office-kamailio.cfg ] ||
  fail "the README or the office trial's config is not installed"
! grep -l -e '<!-- fresh-machine:' -e '<!-- example:' /usr/share/doc/tolvane/README.md \
  /usr/share/doc/tolvane/docs/*.md || fail "installed pages show the tests' markers"
echo "   installed, without the tests' markers"
units=($(grep '^/usr/lib/systemd/user/.*\.service$' <<<"$files"))
module="/usr/lib/$multiarch/tolvane/libtolvane.so"
[ ${#programs[@]} -ge 2 ] || fail "programs in /usr/bin: ${programs[*]}"
[ ${#units[@]} -eq 1 ] || fail "user units: ${units[*]}"
[ -f "$module" ] || fail "no $module in the package"

step "the demo's call from the installed tolvane-call, with --wav"
status=0
tolvane-call --name Alice --ring 3 --wav /tmp/call.wav 2015551 >/tmp/call.log 2>&1 || status=$?
sed 's/^/   /' /tmp/call.log | grep -v "^   .*s  worker" || true
[ $status -eq 0 ] || fail "tolvane-call ended with $status"
used="$(sed -n '1s/^tolvane-call: calling 2015551 through \(.*\) (interface .*/\1/p' /tmp/call.log)"
[ "$used" = "$module" ] ||
  fail "tolvane-call did not use the installed module $module by that name: $used"
grep -Eq "^tolvane-call: /tmp/call.wav holds [0-9.]+ s of audio: [1-9][0-9]* announcement" \
  /tmp/call.log || fail "no announcement in the WAV file"

step "the manual pages"
for program in "${programs[@]}"; do
  name="$(basename "$program")"
  page="$(man -w "$name")" || fail "man -w finds no page for $name"
  [ "$page" = "/usr/share/man/man1/$name.1.gz" ] || fail "the page of $name is $page"
  # What lintian asks too: no warning from man or groff, at two widths.
  for width in 80 60; do
    warnings="$(MANWIDTH=$width man --warnings -E UTF-8 "$name" 2>&1 >/dev/null)"
    [ -z "$warnings" ] || fail "man --warnings $name (width $width):
$warnings"
  done
  # The page names every option its --help lists.
  for option in $("$program" --help | grep -oE '(^|[ ,])--[a-z][a-z-]*' | tr -d ' ,' | sort -u); do
    man -E ascii "$name" 2>/dev/null | grep -q -- "$option" || fail "the page of $name lacks $option"
  done
  echo "   $name: $page"
done

unit="${units[0]}"
name="$(basename "$unit")"
step "systemd-analyze --user verify $name, with each drop-in its comment shows"
# The options as the unit's comment (and the README) say to pass them: each
# example a drop-in of its own; the first is the one started below.
mapfile -t examples < <(sed -n 's/^#   \(Environment=.*\)$/\1/p' "$unit")
[ ${#examples[@]} -gt 0 ] || fail "$unit shows no drop-in"
mkdir -p "/etc/systemd/user/$name.d" && mkdir -p -m 700 /tmp/runtime
for example in "${examples[@]}"; do
  printf '[Service]\n%s\n' "$example" >"/etc/systemd/user/$name.d/options.conf"
  verify="$(XDG_RUNTIME_DIR=/tmp/runtime systemd-analyze --user verify "$unit" 2>&1)" ||
    fail "systemd-analyze verify: $verify"
  [ -z "$verify" ] || fail "systemd-analyze verify says, for $example: $verify"
done
example="${examples[0]}"
printf '[Service]\n%s\n' "$example" >"/etc/systemd/user/$name.d/options.conf"
grep -qx 'WantedBy=default.target' "$unit" || fail "$unit is not started at login"
grep -qx 'Restart=on-failure' "$unit" || fail "$unit is not restarted on failure"

# wait_for PID PATTERN FILE: until FILE has a line matching PATTERN (true)
# or process PID has ended or 20 s have gone (false).
wait_for() {
  for _ in $(seq 200); do
    grep -q -- "$2" "$3" && return 0
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  grep -q -- "$2" "$3"
}

# start_announcer [unshare --net]: runs the unit's ExecStart as systemd
# would, with the variables of the unit, then of the drop-in, quoted as
# systemd quotes them, and expanded and split as systemd does for $NAME;
# output into /tmp/announcer.log, its process id in $announcer.
start_announcer() {
  local exec_start
  exec_start="$(sed -n 's/^ExecStart=//p' "$unit")"
  eval "environment=($(sed -n 's/^Environment=//p' "$unit" "/etc/systemd/user/$name.d/options.conf"))"
  printf '   %s\n' "$exec_start" "${environment[@]}"
  "$@" env "${environment[@]}" sh -c "exec $exec_start" </dev/null >/tmp/announcer.log 2>&1 &
  announcer=$!
}

# stop_announcer: SIGTERM, as systemctl stop sends it; then exit status 0
# after the closing calls, and nothing a terminal would interpret.
stop_announcer() {
  kill -TERM $announcer
  local status=0
  wait $announcer || status=$?
  sed 's/^/   /' /tmp/announcer.log
  [ $status -eq 0 ] || fail "the announcer ended with $status on SIGTERM"
  grep -q "> Disconnect()" /tmp/announcer.log || fail "no Disconnect on SIGTERM"
  ! grep -q $'[\r\033]' /tmp/announcer.log || fail "terminal control in the announcer's output"
}

step "the unit's ExecStart, by hand: starts with the drop-in's options, ends on SIGTERM"
# In a network of its own: whatever listens on this machine's port is left
# alone, and the announcer waits for a baresip that never comes.
start_announcer unshare --net
wanted="$(grep -oE '[0-9.]+:[0-9]+' <<<"$example" | tail -n 1)"
[ -n "$wanted" ] || fail "the drop-in names no baresip HOST:PORT: $example"
wait_for $announcer "waiting for baresip at $wanted " /tmp/announcer.log || {
  cat /tmp/announcer.log >&2
  fail "the announcer did not start with the drop-in's options"
}
stop_announcer

step "SIGTERM while a call rings: the announcement in progress ends, then the announcer"
# A stand-in for baresip's control port, on a free port of this machine: it
# sends an incoming call to whoever connects and keeps the connection open.
event='{"event":true,"class":"call","type":"CALL_INCOMING","id":"1","direction":"incoming","peeruri":"sip:2015551@example.com","peerdisplayname":"Alice"}'
for port in $(shuf -i 20000-29999 -n 20); do
  setsid systemd-socket-activate --accept --inetd -l "127.0.0.1:$port" \
    sh -c 'printf "%s" "$1"; exec sleep 120' sh "${#event}:$event," 2>/tmp/control.log &
  control=$!
  wait_for $control "^Listening on" /tmp/control.log && break
done
kill -0 $control 2>/dev/null || fail "no control port: $(cat /tmp/control.log)"
printf '[Service]\nEnvironment="TOLVANE_ANNOUNCE_OPTIONS=--control 127.0.0.1:%s --wav /tmp/ring.wav"\n' \
  "$port" >"/etc/systemd/user/$name.d/options.conf"
start_announcer
wait_for $announcer "worker 1  TTS SAPI Speaking" /tmp/announcer.log || {
  cat /tmp/announcer.log >&2
  fail "the call was not announced"
}
stop_announcer
kill -- -$control
# The ring is stopped the host's way, which waits for the announcement in
# progress, before the voice goes.
closing="$(sed -n 's/^ *[0-9.]*s  host      \([!<>].*\)/\1/p' /tmp/announcer.log | sed -n '/^! stopping$/,$p')"
[ "$closing" = "$(printf '! stopping\n> Ring(0)\n< Ring(0) returned\n> Disconnect()')" ] ||
  fail "closing calls: $closing"
rm -r "/etc/systemd/user/$name.d"

step "dpkg -r tolvane"
dpkg -r tolvane >/tmp/remove.log 2>&1 || {
  cat /tmp/remove.log >&2
  fail "dpkg -r failed"
}
left=""
while read -r path; do
  [ -e "$path" ] && [ ! -d "$path" ] && left+=" $path"
done <<<"$files"
for dir in "/usr/lib/$multiarch/tolvane" /usr/share/doc/tolvane; do
  [ -e "$dir" ] && left+=" $dir"
done
# (man-db's cache of formatted pages is man-db's; the call log the
# announcer kept in the home folder is the user's, as a package leaves it.)
left+="$(find / -xdev -path /srv -prune -o -path /var/cache/apt/archives -prune -o -path /var/cache/man -prune \
  -o -path "$HOME/.local/state/tolvane" -prune -o -name '*tolvane*' -print |
  sed 's/^/ /' | tr -d '\n')"
[ -z "$left" ] || fail "left after dpkg -r:$left"
echo "   nothing of the package is left"
