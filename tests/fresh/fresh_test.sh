#!/usr/bin/env bash
# The fresh-machine check: the README's set-up commands, exactly as written,
# on a new Debian 12 that has nothing but git and ca-certificates.
#
#   fresh_test.sh --source CHECKOUT --work DIR STEP...
#
# Takes a fresh copy of a minbase bookworm root with git and ca-certificates
# (made once and cached by tests/support/debian-root.sh), clones CHECKOUT
# into it (its HEAD with the changes to tracked files not yet committed, as
# `git stash create` takes them; untracked files are left out), and runs in
# a login shell of the root's own, with a clean environment, from the top of
# the clone, the lines of each README block marked
#
#   <!-- fresh-machine: STEP -->
#
# (the next run of non-blank lines; a line ending in \ goes on on the next).
# Every line is shown with its output and time; the first line that fails
# ends the check with status 1.  Status 77 (a skip) where the root cannot be
# made here or the Debian mirror cannot be reached.  The .debs the steps
# download are kept beside the root cache's own and handed to the next copy
# (downloads are reused, installed packages never).  The copy is removed
# when every step passed, and kept under DIR for a look when one failed.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
roots="$here/../support/debian-root.sh"
cache="${TOLVANE_ROOT_CACHE:-/var/cache/tolvane}"
mirror="${TOLVANE_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
suite=bookworm

usage() {
  echo "usage: fresh_test.sh --source CHECKOUT --work DIR STEP..." >&2
  exit 2
}
source="" work=""
while [ $# -gt 0 ]; do
  case "$1" in
    --source) [ $# -ge 2 ] || usage; source="$2"; shift 2 ;;
    --work) [ $# -ge 2 ] || usage; work="$2"; shift 2 ;;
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

# The commands, from the README itself.
readme="$source/README.md"
commands=()
for step in "$@"; do
  block="$(awk -v marker="<!-- fresh-machine: $step -->" '
    !found { line = $0; sub(/^[ \t]+/, "", line); sub(/[ \t]+$/, "", line)
             if (line == marker) found = 1; next }
    /^[ \t]*$/ { if (started) exit; next }
    { started = 1; sub(/^[ \t]+/, ""); print }' "$readme")"
  [ -n "$block" ] || {
    echo "fresh: $readme has no block marked <!-- fresh-machine: $step -->" >&2
    exit 1
  }
  pending=""
  while IFS= read -r line; do
    if [ "${line%\\}" != "$line" ]; then
      pending+="${line%\\} "
    else
      commands+=("$pending$line")
      pending=""
    fi
  done <<<"$block"
  [ -z "$pending" ] || commands+=("$pending")
done

git -C "$source" rev-parse --git-dir >/dev/null 2>&1 || skip "$source is not a git checkout"
mirror_reachable || skip "the Debian mirror $mirror cannot be reached"
status=0
"$roots" make $suite-git $suite git ca-certificates >/dev/null || status=$?
[ $status -eq 0 ] || { [ $status -eq 77 ] && exit 77; exit $status; }

# A fresh copy, and the checkout as a repository beside it to clone from.
mkdir -p "$work"
machine="$work/root"
origin="$work/origin.git"
"$roots" copy $suite-git "$machine"
rm -rf "$origin"
git init -q --bare "$origin"
commit="$(git -C "$source" stash create 2>/dev/null || true)"
[ -n "$commit" ] || commit="$(git -C "$source" rev-parse HEAD)"
git -C "$source" push -q "$origin" "$commit:refs/heads/main"
git -C "$origin" symbolic-ref HEAD refs/heads/main


# The new user's shell: a login shell with the root's own clean environment,
# in the home folder, cloning, then the README's lines from the top of the
# clone.
steps='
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
cd
step "git clone /srv/tolvane.git tolvane"
cd tolvane
'
for command in "${commands[@]}"; do
  steps+="step $(printf '%q' "$command")"$'\n'
done

echo "fresh: a new $suite machine: a copy of the root $suite-git in $machine"
start=$SECONDS
status=0
"$roots" run "$machine" --debs "$suite" --bind "$origin" /srv/tolvane.git -- bash -l -c "$steps" 2>&1 || status=$?
echo "fresh: $((SECONDS - start)) s in all"
if [ $status -ne 0 ]; then
  mirror_reachable || skip "the Debian mirror $mirror could no longer be reached"
  echo "fresh: the machine is kept in $machine"
  exit 1
fi
rm -rf "$machine" "$origin"
