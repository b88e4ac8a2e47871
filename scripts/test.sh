#!/usr/bin/env bash
# Builds every preset and runs every test: the native module (plain,
# AddressSanitizer+UBSan, ThreadSanitizer, clang with libFuzzer) and
# Tolvane.dll under Wine, each configured with its tests
# (-DBUILD_TESTING=ON, which the presets leave off).  It prints the number
# of tests and, at the end, the seconds it took.
#
# The five configures run side by side, and the builds share one pool of
# jobs (TOLVANE_JOBS, default: the number of cores).  The tests of all
# presets run in one ctest.  Most of them wait (on calls that ring in real
# time, on timers, on phones) far more than they compute, so more of them
# run at a time than there are cores (TOLVANE_TEST_SLOTS, default twice the
# jobs and 8 more); the few that keep cores busy (the fresh machines' and
# the package's builds, the fuzzers, Wine in its root) say how much CPU they
# take (their RESOURCE_GROUPS of "cpus", in hundredths of a core) and
# share the jobs' worth of it among themselves, the longest first (COST).
# The 10,000-cycle leak soak is not part of this: `ctest --preset
# native-soak` (see docs/figures.md).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh all

jobs="${TOLVANE_JOBS:-$(nproc)}"
slots="${TOLVANE_TEST_SLOTS:-$((jobs * 2 + 8))}"
presets=(native native-asan native-tsan native-fuzz win32)
start=$SECONDS

# Side by side: each is one process at a time, mostly waiting on the
# compilers' checks.
echo "=== configure: ${presets[*]}"
configures=()
for preset in "${presets[@]}"; do
  mkdir -p "build/$preset"
  cmake --preset "$preset" -DBUILD_TESTING=ON >"build/$preset/configure.log" 2>&1 &
  configures+=("$!")
done
for i in "${!presets[@]}"; do
  wait "${configures[$i]}" || {
    cat "build/${presets[$i]}/configure.log"
    echo "=== configure failed: ${presets[$i]}"
    exit 1
  }
done

# One make runs the five builds; its job server shares the $jobs jobs among
# them.  Each build's output goes to its log, shown when it fails.
echo "=== build: ${presets[*]} ($jobs jobs)"
{
  echo "all: ${presets[*]}"
  for preset in "${presets[@]}"; do
    log="build/$preset/build.log"
    printf '%s:\n\t+@$(MAKE) --no-print-directory -C build/%s >%s 2>&1 || { cat %s; exit 1; }\n\t@echo "    built %s"\n' \
      "$preset" "$preset" "$log" "$log" "$preset"
  done
} | make -s -j"$jobs" -f -

# One ctest runs the tests of every build, so that the long ones of each
# start early and the jobs are shared.  Test N of the run is test N of the
# preset whose range holds it.
umbrella=build/all-presets
mkdir -p "$umbrella"
{
  echo "# The tests of every preset, for scripts/test.sh."
  for preset in "${presets[@]}"; do echo "subdirs(\"../$preset\")"; done
} >"$umbrella/CTestTestfile.cmake"
ranges=()
first=1
for preset in "${presets[@]}"; do
  count=$(ctest --test-dir "build/$preset" -N | sed -n 's/^Total Tests: //p')
  ranges+=("$preset $first $((first + count - 1))")
  first=$((first + count))
done

# The CPU the busy tests may take between them: $jobs cores.
printf '{"version": {"major": 1, "minor": 0},\n "local": [{"cpus": [{"id": "all", "slots": %d}]}]}\n' \
  $((jobs * 100)) >"$PWD/$umbrella/resources.json"

echo "=== test: ${presets[*]} ($((first - 1)) tests, up to $slots at a time, the busy ones within $jobs cores)"
status=0
ctest --test-dir "$umbrella" -j"$slots" --resource-spec-file "$PWD/$umbrella/resources.json" \
  --output-on-failure --timeout 600 -LE soak || status=1

if [ "$status" -ne 0 ] && [ -f "$umbrella/Testing/Temporary/LastTestsFailed.log" ]; then
  echo "=== failed, by preset:"
  while IFS=: read -r number name; do
    for range in "${ranges[@]}"; do
      read -r preset low high <<<"$range"
      if [ "$number" -ge "$low" ] && [ "$number" -le "$high" ]; then
        echo "    $preset: $name    (ctest --preset $preset -R '^$name\$')"
      fi
    done
  done <"$umbrella/Testing/Temporary/LastTestsFailed.log"
fi
echo "=== $((SECONDS - start)) s"
exit $status
