#!/usr/bin/env bash
# Debian roots for the tests that need a machine of their own: a fresh
# Debian 12 for the set-up paths and the package, Debian 13 for Wine 10.
# Roots are made once with debootstrap and kept outside the clone, so a
# fresh clone on the same machine reuses them; the .debs they were made from
# are kept beside them and reused, installed packages never are.
#
#   debian-root.sh make NAME SUITE [--i386] [PACKAGE...]
#       Prints the directory of root NAME: a minbase SUITE (made first as
#       root SUITE-minbase) with PACKAGEs installed, and the i386
#       architecture added with --i386.  Made once; makers that meet wait
#       for each other.
#   debian-root.sh copy NAME DEST
#       Makes DEST a fresh writable copy of root NAME.
#   debian-root.sh run DIR [--debs SUITE] [--bind HOSTPATH ROOTPATH]... -- COMMAND...
#       Runs COMMAND inside root DIR, in a mount namespace of its own with
#       /proc, /sys, /dev, an empty /tmp and the machine's resolv.conf, and
#       a clean environment (HOME=/root, a standard PATH, LANG=C.UTF-8).
#       With --debs, the cached .debs of SUITE are linked into the root's apt
#       cache before, and the ones COMMAND downloaded linked back after:
#       runs side by side never share an apt lock or see half a file.
#
# Exit status 77 (a skip for ctest), with the reason on stderr, where a root
# cannot be made here: not root, or the Debian mirror out of reach.
# TOLVANE_ROOT_CACHE moves the cache (default /var/cache/tolvane).
set -euo pipefail

mirror="${TOLVANE_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
cache="${TOLVANE_ROOT_CACHE:-/var/cache/tolvane}"
roots="$cache/roots"
complete=.tolvane-root-complete

say() { echo "debian-root.sh: $*" >&2; }
skip() {
  say "skipped: $*"
  exit 77
}

need_root() {
  [ "$(id -u)" -eq 0 ] || skip "making and entering a Debian root needs root"
  command -v unshare >/dev/null || skip "unshare (util-linux) is missing"
}

mirror_reachable() {
  local hostport host port
  hostport="${mirror#*://}"
  hostport="${hostport%%/*}"
  host="${hostport%%:*}"
  port=80
  [ "$host" = "$hostport" ] || port="${hostport##*:}"
  timeout 10 bash -c "exec 3<>/dev/tcp/$host/$port" 2>/dev/null
}

# Links the .debs of folder $1 that folder $2 lacks into $2 (a copy where
# the two are on different file systems, renamed into place whole).
keep_debs() {
  local from="$1" to="$2" deb
  for deb in "$from"/*.deb; do
    [ -e "$deb" ] || continue
    [ -e "$to/${deb##*/}" ] && continue
    ln "$deb" "$to/" 2>/dev/null ||
      { cp "$deb" "$to/.${deb##*/}.$$" && mv -n "$to/.${deb##*/}.$$" "$to/${deb##*/}"; } ||
      true
    rm -f "$to/.${deb##*/}.$$"
  done
}

# run DIR [--debs SUITE] [--bind H R]... -- COMMAND...
run() {
  local dir="$1"
  shift
  local binds=() debs=""
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    case "$1" in
      --bind) [ $# -ge 3 ] && binds+=("$2" "$3") && shift 3 && continue ;;
      --debs) [ $# -ge 2 ] && debs="$cache/debs/$2" && shift 2 && continue ;;
    esac
    say "usage: run DIR [--debs SUITE] [--bind HOSTPATH ROOTPATH]... -- COMMAND..."
    exit 2
  done
  [ "${1:-}" = "--" ] && shift
  [ $# -gt 0 ] || {
    say "run: no command"
    exit 2
  }
  need_root
  [ -x "$dir/bin/sh" ] || {
    say "$dir is not a root"
    exit 2
  }
  local archives="$dir/var/cache/apt/archives"
  if [ -n "$debs" ]; then
    mkdir -p "$debs" "$archives"
    keep_debs "$debs" "$archives"
  fi
  # The mounts live in the namespace only: they go when the command ends,
  # however it ends.
  local status=0
  unshare --mount --propagation private -- bash -c '
    set -e
    dir="$1"; shift
    mount -t proc proc "$dir/proc"
    mount --rbind /sys "$dir/sys"
    mount --rbind /dev "$dir/dev"
    mount -t tmpfs -o mode=1777 tmpfs "$dir/tmp"
    touch "$dir/etc/resolv.conf"
    mount --bind /etc/resolv.conf "$dir/etc/resolv.conf"
    while [ "$1" != "--" ]; do
      if [ -d "$1" ]; then mkdir -p "$dir/$2"; else mkdir -p "$(dirname "$dir/$2")"; touch "$dir/$2"; fi
      mount --bind "$1" "$dir/$2"
      shift 2
    done
    shift
    exec env -i HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      chroot "$dir" "$@"
  ' debian-root "$dir" "${binds[@]}" -- "$@" || status=$?
  [ -z "$debs" ] || keep_debs "$archives" "$debs"
  return $status
}

# make NAME SUITE [--i386] [PACKAGE...]
make_root() {
  local name="$1" suite="$2"
  shift 2
  local i386=0 packages=()
  for arg in "$@"; do
    case "$arg" in
      --i386) i386=1 ;;
      *) packages+=("$arg") ;;
    esac
  done
  local root="$roots/$name"
  if [ -e "$root/$complete" ]; then
    echo "$root"
    return
  fi
  need_root
  mirror_reachable || skip "the Debian mirror $mirror cannot be reached"
  mkdir -p "$roots" "$cache/debs/$suite"

  local base=""
  if [ "$name" != "$suite-minbase" ]; then
    base="$(make_root "$suite-minbase" "$suite")"
  elif [ $i386 -eq 1 ] || [ ${#packages[@]} -gt 0 ]; then
    say "root $name is the bare minbase root; give the packages another name"
    exit 2
  fi

  exec {lock}>"$roots/$name.lock"
  flock "$lock"
  if [ -e "$root/$complete" ]; then
    echo "$root"
    return
  fi
  local work="$roots/$name.new"
  rm -rf "$work" "$root"
  local log="$roots/$name.log"
  say "making root $name ($suite${packages[*]:+ with ${packages[*]}}); log in $log"
  if [ -z "$base" ]; then
    if ! debootstrap --variant=minbase --cache-dir="$cache/debs/$suite" \
      "$suite" "$work" "$mirror" >"$log" 2>&1; then
      tail -n 30 "$log" >&2
      mirror_reachable || skip "the Debian mirror $mirror cannot be reached"
      say "debootstrap $suite failed"
      exit 1
    fi
    # Downloads of later installs land beside debootstrap's.
    rm -f "$work"/var/cache/apt/archives/*.deb
  else
    cp -a --reflink=auto "$base" "$work"
    rm -f "$work/$complete"
    local script="set -e
      export DEBIAN_FRONTEND=noninteractive
      [ $i386 -eq 0 ] || dpkg --add-architecture i386
      apt-get update -q
      apt-get install -y -q --no-install-recommends ${packages[*]}"
    if ! run "$work" --debs "$suite" -- sh -c "$script" >"$log" 2>&1; then
      tail -n 30 "$log" >&2
      mirror_reachable || skip "the Debian mirror $mirror cannot be reached"
      say "installing ${packages[*]} into $name failed"
      exit 1
    fi
    rm -f "$work"/var/cache/apt/archives/*.deb
  fi
  touch "$work/$complete"
  mv "$work" "$root"
  echo "$root"
}

# copy NAME DEST
copy_root() {
  local root="$roots/$1" dest="$2"
  [ -e "$root/$complete" ] || {
    say "no root $1: make it first"
    exit 2
  }
  need_root
  rm -rf "$dest"
  mkdir -p "$(dirname "$dest")"
  cp -a --reflink=auto "$root" "$dest"
  rm -f "$dest/$complete"
}

case "${1:-}" in
  make)
    [ $# -ge 3 ] || {
      say "usage: make NAME SUITE [--i386] [PACKAGE...]"
      exit 2
    }
    shift
    make_root "$@"
    ;;
  copy)
    [ $# -eq 3 ] || {
      say "usage: copy NAME DEST"
      exit 2
    }
    copy_root "$2" "$3"
    ;;
  run)
    [ $# -ge 3 ] || {
      say "usage: run DIR [--debs SUITE] [--bind HOSTPATH ROOTPATH]... -- COMMAND..."
      exit 2
    }
    shift
    run "$@"
    ;;
  *)
    say "usage: debian-root.sh make|copy|run ... (see the top of this file)"
    exit 2
    ;;
esac
