#!/usr/bin/env bash
# The fresh-machine check: the pages' commands, exactly as written, run by a
# normal user on a new Debian 12 that has nothing but git, ca-certificates
# and sudo.
#
#   fresh_test.sh --source CHECKOUT --work DIR [--at PATH] [--expect STEP:TEXT]... STEP...
#
# Takes a fresh copy of a minbase bookworm root with git, ca-certificates and
# sudo (made once and cached by tests/support/debian-root.sh), makes the user
# `me` there, who may use sudo without a password (there is no one to type
# it; apt's questions are answered yes), clones CHECKOUT into its home (its
# HEAD with the changes to tracked files not yet committed, as `git stash
# create` takes them; untracked files are left out) at ~/tolvane (--at: PATH
# under ~ instead, its folders made 0700 as a private one is), and runs in a
# login shell of that user (its PATH without /usr/sbin, LANG=C.UTF-8 kept),
# from the top of the clone, each
# block of README.md or docs/*.md marked
#
#   <!-- fresh-machine: STEP -->          its lines run one after the other
#   <!-- fresh-machine: STEP > FILE -->   its lines are FILE (~/... or from
#                                         the top of the clone), in full; its
#                                         folder must be there, as for an
#                                         editor
#   <!-- fresh-machine: STEP & TEXT -->   its command started in the
#                                         background, as in a terminal of
#                                         its own, its input kept open; the
#                                         check goes on once its output
#                                         shows TEXT
#
# (the code block that follows: its lines indented as its first, blank ones
# within it kept, other markers before it left out; a command line ending in
# \ goes on on the next); a STEP --stop=STEP2 stops the background STEP2 as
# Ctrl-C in its terminal would, and waits for it to end.  At the end, the output of each background STEP
# must show its --expect TEXT; then the background commands are stopped.
# The README's loopback recipes use fixed ports, the same for every run of
# the machine: the runs that start background commands take turns (a lock
# under /tmp/tolvane-test-ports).  Every line is shown with its output and
# time; the first line that fails ends the check with status 1.  Status 77
# (a skip) where the root cannot be made here or the Debian mirror cannot be
# reached.  The .debs the steps download are kept beside the root cache's
# own and handed to the next copy (downloads are reused, installed packages
# never).  The copy is removed when every step passed, and kept under DIR
# for a look when one failed.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
roots="$here/../support/debian-root.sh"
cache="${TOLVANE_ROOT_CACHE:-/var/cache/tolvane}"
mirror="${TOLVANE_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
suite=bookworm

usage() {
  echo "usage: fresh_test.sh --source CHECKOUT --work DIR [--at PATH] [--expect STEP:TEXT]... STEP..." >&2
  exit 2
}
source="" work="" at="tolvane" expects=()
while [ $# -gt 0 ]; do
  case "$1" in
    --source) [ $# -ge 2 ] || usage; source="$2"; shift 2 ;;
    --work) [ $# -ge 2 ] || usage; work="$2"; shift 2 ;;
    --at) [ $# -ge 2 ] || usage; at="$2"; shift 2 ;;
    --expect) [ $# -ge 2 ] && [ "${2#*:}" != "$2" ] || usage; expects+=("$2"); shift 2 ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ -n "$source" ] && [ -n "$work" ] && [ $# -gt 0 ] || usage

skip() {
  echo "fresh: skipped: $*"
  exit 77
}

mirror_reachable() {
  local hostport="${mirror#*://}" host port=80
  hostport="${hostport%%/*}"
  host="${hostport%%:*}"
  [ "$host" = "$hostport" ] || port="${hostport##*:}"
  timeout 10 bash -c "exec 3<>/dev/tcp/$host/$port" 2>/dev/null
}

# The steps, from the README and docs themselves: each a line of the shell
# script run in the root.
documents=("$source/README.md" "$source"/docs/*.md)
steps_run=""
background=0
for step in "$@"; do
  case "$step" in
    --stop=*)
      steps_run+="stop_step $(printf '%q' "${step#--stop=}")"$'\n'
      continue
      ;;
  esac
  marker="" found=""
  for document in "${documents[@]}"; do
    marker="$(sed -n 's/^[ \t]*\(<!-- fresh-machine: '"$step"'\( [>&] .*\)\? -->\)[ \t]*$/\1/p' "$document" | head -n 1)"
    [ -z "$marker" ] || { found="$document"; break; }
  done
  [ -n "$found" ] || {
    echo "fresh: no block marked <!-- fresh-machine: $step --> in README.md or docs/" >&2
    exit 1
  }
  # The block's lines, their common indent (the first line's) taken off.
  block="$(awk -v marker="$marker" '
    !found { line = $0; sub(/^[ \t]+/, "", line); sub(/[ \t]+$/, "", line)
             if (line == marker) found = 1; next }
    !started && /^[ \t]*<!--.*-->[ \t]*$/ { next }
    /^[ \t]*$/ { if (started) blanks++; next }
    { match($0, /^[ \t]*/)
      if (!started) indent = RLENGTH
      else if (RLENGTH < indent) exit
      for (; blanks > 0; blanks--) print ""
      started = 1; print substr($0, indent + 1) }' "$found")"
  [ -n "$block" ] || { echo "fresh: the block $marker in $found is empty" >&2; exit 1; }
  rest="${marker#<!-- fresh-machine: $step}"
  rest="${rest% -->}"
  case "$rest" in
    " > "*)
      steps_run+="file_step $(printf '%q %q' "${rest# > }" "$block")"$'\n'
      continue
      ;;
  esac
  pending=""
  while IFS= read -r line; do
    line="${line#"${line%%[![:space:]]*}"}"
    if [ "${line%\\}" != "$line" ]; then
      pending+="${line%\\} "
      continue
    fi
    command="$pending$line"
    pending=""
    case "$rest" in
      " & "*)
        background=1
        steps_run+="background $(printf '%q %q %q' "$step" "${rest# & }" "$command")"$'\n'
        ;;
      *) steps_run+="step $(printf '%q' "$command")"$'\n' ;;
    esac
  done <<<"$block"
  [ -z "$pending" ] || steps_run+="step $(printf '%q' "$pending")"$'\n'
done
for expect in "${expects[@]}"; do
  steps_run+="expect $(printf '%q %q' "${expect%%:*}" "${expect#*:}")"$'\n'
done

git -C "$source" rev-parse --git-dir >/dev/null 2>&1 || skip "$source is not a git checkout"
mirror_reachable || skip "the Debian mirror $mirror cannot be reached"
status=0
"$roots" make $suite-sudo $suite git ca-certificates sudo >/dev/null || status=$?
[ $status -eq 0 ] || { [ $status -eq 77 ] && exit 77; exit $status; }

# A fresh copy, and the checkout as a repository beside it to clone from.
mkdir -p "$work"
machine="$work/root"
origin="$work/origin.git"
"$roots" copy $suite-sudo "$machine"
rm -rf "$origin"
git init -q --bare "$origin"
commit="$(git -C "$source" stash create 2>/dev/null || true)"
[ -n "$commit" ] || commit="$(git -C "$source" rev-parse HEAD)"
git -C "$source" push -q "$origin" "$commit:refs/heads/main"
git -C "$origin" symbolic-ref HEAD refs/heads/main
# The user's own, as a repository one clones from is.
user=me uid=1000
chown -R $uid:$uid "$origin"


# The new user's shell: a login shell with the user's own clean environment,
# in the home folder, cloning, then the pages' lines from the top of the
# clone.  Background commands run in sessions of their own, their output in
# ~/.fresh/STEP.log, stopped by their ids at the end.
steps='
started=()
declare -A pids=()
step() {
  local start=$SECONDS status=0
  printf "\n$ %s\n" "$1"
  eval "$1" </dev/null || status=$?
  if [ $status -ne 0 ]; then
    printf "\nfresh: failed with status %s after %s s: %s\n" $status $((SECONDS - start)) "$1"
    exit 1
  fi
  printf "fresh: %s s: %s\n" $((SECONDS - start)) "$1"
}
file_step() {
  local path="$1"
  case "$path" in "~/"*) path="$HOME/${path#"~/"}" ;; esac
  printf "\n(the file %s)\n%s\n" "$1" "$2"
  if [ ! -d "$(dirname "$path")" ]; then
    printf "\nfresh: the file %s is written before its folder is made\n" "$1"
    exit 1
  fi
  printf "%s\n" "$2" >"$path"
}
# Waits until the log of background step $1 shows text $2.
wait_for() {
  local log="$HOME/.fresh/$1.log" start=$SECONDS
  until grep -qF -- "$2" "$log" 2>/dev/null; do
    if [ $((SECONDS - start)) -gt 60 ] || ! kill -0 "$3" 2>/dev/null; then
      printf "\nfresh: %s never showed \"%s\"; its output:\n" "$1" "$2"
      cat "$log"
      exit 1
    fi
    sleep 0.2
  done
}
background() {
  local start=$SECONDS
  mkdir -p ~/.fresh
  if [ ${#started[@]} -eq 0 ]; then
    # The recipes ports are fixed: one run of the machine at a time.
    exec 8</srv/ports/fresh-loopback
    flock 8
    # A pipe that never ends: the input of every background command.
    mkfifo ~/.fresh/input
    exec 9<>~/.fresh/input
  fi
  printf "\n$ %s    (in a terminal of its own)\n" "$3"
  setsid bash -c "$3" <~/.fresh/input >~/.fresh/"$1".log 2>&1 &
  started+=($!)
  pids[$1]=$!
  wait_for "$1" "$2" $!
  printf "fresh: %s s: %s, until \"%s\"\n" $((SECONDS - start)) "$3" "$2"
}
# Ctrl-C in the terminal of background step $1: SIGINT to its group, then
# the wait for its end.
stop_step() {
  local pid="${pids[$1]}" start=$SECONDS
  printf "\n(Ctrl-C in the terminal of %s)\n" "$1"
  kill -INT -- -"$pid" 2>/dev/null || true
  while [ "$(cut -d" " -f3 /proc/"$pid"/stat 2>/dev/null || echo Z)" != Z ]; do
    if [ $((SECONDS - start)) -gt 30 ]; then
      printf "\nfresh: %s did not end on Ctrl-C; its output:\n" "$1"
      cat ~/.fresh/"$1".log
      exit 1
    fi
    sleep 0.2
  done
  printf "fresh: %s ended\n" "$1"
}
expect() {
  wait_for "$1" "$2" "${pids[$1]}"
  printf "\nfresh: %s showed \"%s\"\n" "$1" "$2"
}
# The end of their input (a console quits on it), SIGTERM, and SIGKILL for
# what has not ended 10 s later.
stop_background() {
  local pid waited=0
  [ ${#started[@]} -gt 0 ] || return 0
  exec 9>&-
  for pid in "${started[@]}"; do kill -TERM -- -"$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do
    while [ "$(cut -d" " -f3 /proc/"$pid"/stat 2>/dev/null || echo Z)" != Z ] && [ $waited -lt 50 ]; do
      sleep 0.2
      waited=$((waited + 1))
    done
    kill -KILL -- -"$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
}
trap stop_background EXIT
cd
'
# The clone, and above it a private folder where --at names one.
quoted_at="$(printf '%q' "$at")"
case "$at" in
  */*) steps+="mkdir -p \"\$(dirname $quoted_at)\" && chmod 700 $(printf '%q' "${at%%/*}")"$'\n' ;;
esac
steps+="step $(printf '%q' "git clone /srv/tolvane.git $quoted_at")"$'\n'
steps+="cd $quoted_at"$'\n'
steps+="$steps_run"

echo "fresh: a new $suite machine: a copy of the root $suite-sudo in $machine"
start=$SECONDS
status=0
ports=/tmp/tolvane-test-ports
mkdir -p "$ports"
chmod 1777 "$ports" 2>/dev/null || true
touch "$ports/fresh-loopback" 2>/dev/null || true
# The user, allowed sudo; then its login shell, LANG kept from the root's
# clean environment.  What the user would type is answered for it: sudo asks
# for no password, and apt's "Do you want to continue?" is taken as yes; the
# host's name resolves, as the installer makes it.
setup="useradd --create-home --uid $uid --shell /bin/bash --groups sudo $user &&
  echo '$user ALL=(ALL:ALL) NOPASSWD: ALL' >/etc/sudoers.d/$user && chmod 440 /etc/sudoers.d/$user &&
  echo 'APT::Get::Assume-Yes \"true\";' >/etc/apt/apt.conf.d/90the-user-answers-yes &&
  { grep -qw \"\$(hostname)\" /etc/hosts || echo \"127.0.1.1 \$(hostname)\" >>/etc/hosts; } &&
  exec su --login --whitelist-environment=LANG $user --command \"\$0\""
"$roots" run "$machine" --debs "$suite" --bind "$origin" /srv/tolvane.git --bind "$ports" /srv/ports \
  -- bash -c "$setup" "$steps" 2>&1 || status=$?
echo "fresh: $((SECONDS - start)) s in all"
if [ $status -ne 0 ]; then
  mirror_reachable || skip "the Debian mirror $mirror could no longer be reached"
  echo "fresh: the machine is kept in $machine"
  exit 1
fi
rm -rf "$machine" "$origin"
