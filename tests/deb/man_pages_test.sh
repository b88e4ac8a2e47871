#!/usr/bin/env bash
# man_pages_test.sh --source-dir DIR --work DIR PAGE...
#
# The manual pages as a reader meets them: each PAGE shown by man (at 60
# and 80 columns) in the C
# locale (a minimal system's, where troff has only ASCII glyphs) and in
# C.UTF-8 without a single warning, and the announcer's example of a cut
# text rendered as the program prints it ("9999…" (1000004 bytes), with
# "..." for the ellipsis where the locale has none).  Then a page made by
# packaging/man/ManPage.cmake from a program whose folder holds a space, quotes,
# $, & and a non-ASCII letter, as a checkout's path may.
set -euo pipefail

source_dir="" work=""
while [ $# -gt 0 ]; do
  case "$1" in
    --source-dir) source_dir="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    -*) echo "man_pages_test.sh: unknown argument $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ -n "$source_dir" ] && [ -n "$work" ] && [ $# -gt 0 ] || {
  echo "usage: man_pages_test.sh --source-dir DIR --work DIR PAGE..." >&2
  exit 2
}
command -v man >/dev/null || { echo "man is not installed (scripts/install-deps.sh test)"; exit 1; }
rm -rf "$work"
mkdir -p "$work"

failed=0
fail() {
  echo "FAIL  $*"
  failed=1
}

# The page as LOCALE's reader sees it, its words one space apart; man's
# warnings into $work/warnings, at 80 columns and at a narrow terminal's 60.
shown() {
  env -u LANGUAGE LANG="$1" LC_ALL="$1" MANWIDTH=60 man --warnings -l "$2" \
    2>"$work/warnings" >/dev/null
  env -u LANGUAGE LANG="$1" LC_ALL="$1" MANWIDTH=80 man --warnings -l "$2" \
    2>>"$work/warnings" | tr -s ' \n' '  '
}

for page in "$@"; do
  [ -f "$page" ] || { fail "$page is not built (cmake --build with the programs)"; continue; }
  for locale in C C.UTF-8; do
    text="$(shown $locale "$page")"
    if [ -s "$work/warnings" ]; then
      fail "$(basename "$page") in $locale: $(cat "$work/warnings")"
    else
      echo "ok    $(basename "$page") in $locale: no warnings"
    fi
    case "$(basename "$page")" in
      tolvane-announce.1)
        dots=...
        [ $locale = C ] || dots=$'\xe2\x80\xa6'  # the ellipsis in UTF-8, whatever the shell's own locale
        example="\"9999$dots\" (1000004 bytes)"
        case "$text" in
          *"$example"*) echo "ok    the cut text in $locale reads $example" ;;
          *) fail "the cut text in $locale does not read $example" ;;
        esac
        ;;
    esac
  done
done

# A page of a program in a folder that a shell would split or expand.
folder="$work/My Projects/Zoë's \$tolvane & co"
mkdir -p "$folder"
cat >"$folder/program" <<'PROGRAM'
#!/bin/sh
case "$1" in
  --version) echo "program 1.0" ;;
  *) echo "Usage: program"; echo "Does nothing at all." ;;
esac
PROGRAM
chmod +x "$folder/program"
if LC_ALL=C cmake -DHELP2MAN="$(command -v help2man)" -DGZIP="$(command -v gzip)" \
  -DPROGRAM="$folder/program" -DINCLUDES= -DOUTPUT="$folder/program.1" \
  -P "$source_dir/packaging/man/ManPage.cmake" >"$work/made" 2>&1 &&
  grep -q "Does nothing at all" "$folder/program.1" && [ -s "$folder/program.1.gz" ]; then
  echo "ok    a page made from $folder/program"
else
  fail "no page made from $folder/program: $(cat "$work/made")"
fi
exit $failed
