#!/usr/bin/env bash
# man_date_test.sh --source-dir DIR --work DIR
#
# The date on a manual page (packaging/man/ManPage.cmake, with help2man): the
# last commit's when the source is a git checkout, SOURCE_DATE_EPOCH when it
# is set, today otherwise, so that a package built again from the same commit
# carries the same pages.
set -euo pipefail

source_dir="" work=""
while [ $# -gt 0 ]; do
  case "$1" in
    --source-dir) source_dir="$2" ;;
    --work) work="$2" ;;
    *) echo "man_date_test.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done

rm -rf "$work"
mkdir -p "$work/checkout" "$work/plain"
cat >"$work/program" <<'PROGRAM'
#!/bin/sh
case "$1" in
  --version) echo "program 1.0" ;;
  *) echo "Usage: program"; echo "Does nothing." ;;
esac
PROGRAM
chmod +x "$work/program"
git -C "$work/checkout" init -q
GIT_AUTHOR_DATE=2001-02-03T12:00:00Z GIT_COMMITTER_DATE=2001-02-03T12:00:00Z \
  git -C "$work/checkout" -c user.name=Test -c user.email=test@example.org \
  commit -q --allow-empty -m "dated"

# The date of the page made with the source at DIR, the environment given.
page_date() {
  local dir="$1"
  shift
  env -u SOURCE_DATE_EPOCH LC_ALL=C "$@" cmake -DHELP2MAN="$(command -v help2man)" \
    -DGZIP="$(command -v gzip)" -DGIT="$(command -v git)" -DSOURCE_DIR="$dir" \
    -DPROGRAM="$work/program" -DINCLUDES= -DOUTPUT="$work/page.1" \
    -P "$source_dir/packaging/man/ManPage.cmake"
  sed -n 's/^\.TH [^ ]* "1" "\([^"]*\)".*/\1/p' "$work/page.1"
}

failed=0
today="$(LC_ALL=C date -u '+%B %Y')"
# The source, the environment, the date expected.  "plain" lies in no
# checkout of its own (the build tree's checkout is not its source).
while IFS='|' read -r dir setting expected; do
  found="$(page_date "$work/$dir" ${setting:+"$setting"})"
  if [ "$found" = "$expected" ]; then
    echo "ok    $dir ${setting:-(no SOURCE_DATE_EPOCH)}: $found"
  else
    echo "FAIL  $dir ${setting:-(no SOURCE_DATE_EPOCH)}: \"$found\", not \"$expected\""
    failed=1
  fi
done <<CASES
checkout||February 2001
checkout|SOURCE_DATE_EPOCH=1262347200|January 2010
plain||$today
CASES
exit $failed
