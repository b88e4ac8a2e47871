#!/usr/bin/env bash
# deb_test.sh --source-dir DIR --work DIR --version X.Y.Z
#
# Makes the Debian package as the README says, in a fresh git-only Debian 12
# root from a clone of the checkout (its committed state with the
# uncommitted changes of tracked files applied): `scripts/install-deps.sh
# deb`, then `cmake --workflow --preset deb`.  Runs lintian on it (here),
# installs it with apt-get into a fresh copy of another cached Debian 12
# root, runs installed_checks.sh there, and removes it again with dpkg -r.
# The roots are made once and cached outside the clone, and so are the .debs
# they install.  Exit status 77 where no root can be made (not root, no
# Debian mirror).
set -euo pipefail

source_dir="" work="" version=""
while [ $# -gt 0 ]; do
  case "$1" in
    --source-dir) source_dir="$2" ;;
    --work) work="$2" ;;
    --version) version="$2" ;;
    *) echo "deb_test.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
here="$(cd "$(dirname "$0")" && pwd)"
roots="$source_dir/tests/support/debian-root.sh"
cache="${TOLVANE_ROOT_CACHE:-/var/cache/tolvane}"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
step() { echo "== $*"; }

command -v lintian >/dev/null || fail "lintian is missing: scripts/install-deps.sh test"
if ! git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
  echo "skipped: $source_dir is not a git checkout, which the package is made from a clone of" >&2
  exit 77
fi

# The roots first: where none can be made, the test is skipped before it
# builds anything.
step "the Debian 12 roots (made once, cached in $cache)"
"$roots" make bookworm-git bookworm git >/dev/null
"$roots" make bookworm-deb-checks bookworm man-db systemd >/dev/null
debs=(--debs bookworm)

rm -rf "$work"
mkdir -p "$work"
step "cloning $source_dir"
git clone -q "$source_dir" "$work/clone"
git -C "$source_dir" diff HEAD --binary | git -C "$work/clone" apply --allow-empty
if [ -n "$(git -C "$source_dir" ls-files --others --exclude-standard)" ]; then
  echo "   (files not known to git are not in the clone)"
fi

step "in a fresh git-only root: scripts/install-deps.sh deb && cmake --workflow --preset deb"
"$roots" copy bookworm-git "$work/build-root"
if ! "$roots" run "$work/build-root" "${debs[@]}" --bind "$work/clone" /root/tolvane -- \
  sh -c 'cd /root/tolvane && scripts/install-deps.sh deb && cmake --workflow --preset deb' \
  >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log" >&2
  mirror="${TOLVANE_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
  host="${mirror#*://}"
  host="${host%%/*}"
  if ! timeout 10 bash -c "exec 3<>/dev/tcp/${host%%:*}/80" 2>/dev/null; then
    echo "skipped: the Debian mirror $mirror cannot be reached" >&2
    exit 77
  fi
  fail "the package build failed (log: $work/build.log)"
fi
rm -rf "$work/build-root"
arch="$(dpkg --print-architecture)"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
deb="$work/clone/build/deb/tolvane_${version}-1_${arch}.deb"
[ -f "$deb" ] || fail "no $deb; made: $(ls "$work/clone/build/deb"/*.deb 2>/dev/null)"

step "lintian $(basename "$deb")"
# Every tag is shown (lintian's note that it runs as root is not); errors
# fail the test.
status=0
lintian --fail-on error --display-info "$deb" >"$work/lintian.log" 2>&1 || status=$?
grep -v "running with root privileges" "$work/lintian.log" | sed 's/^/   /' || true
[ $status -eq 0 ] || fail "lintian reports errors (exit status $status)"

step "the package's fields"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "   Depends: $depends"
# Computed from the binaries: the voice's library and the C++ runtime.
for needed in libc6 libespeak-ng1 libstdc++6; do
  [[ ", $depends" == *", $needed "* ]] || fail "Depends lacks $needed"
done

step "Twinkle's call script needs the C library alone"
dpkg-deb -x "$deb" "$work/unpacked"
cmake -DREADELF=readelf -DPROGRAM="$work/unpacked/usr/bin/tolvane-twinkle-hook" \
  -P "$source_dir/tests/tools/tolvane-announce/twinkle/HookNeeded.cmake" | sed 's/^-- /   /' ||
  fail "tolvane-twinkle-hook needs more than the C library"
rm -rf "$work/unpacked"

step "apt-get install ./$(basename "$deb") into a fresh copy of the root with man-db and systemd"
root="$work/root"
"$roots" copy bookworm-deb-checks "$root"
mkdir -p "$root/srv/package" "$root/srv/checks"
cp "$deb" "$root/srv/package/"
cp "$here/installed_checks.sh" "$root/srv/checks/"
status=0
"$roots" run "$root" "${debs[@]}" -- \
  bash /srv/checks/installed_checks.sh "/srv/package/$(basename "$deb")" "$multiarch" || status=$?
[ $status -eq 77 ] && exit 77
[ $status -eq 0 ] || fail "the checks in the root failed (root kept in $root)"
rm -rf "$root"
step "passed"
