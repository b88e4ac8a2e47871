#!/usr/bin/env bash
# Builds every preset and runs every test: the native module (plain,
# AddressSanitizer+UBSan, ThreadSanitizer) and Tolvane.dll under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

presets=(native native-asan native-tsan native-fuzz win32)
for preset in "${presets[@]}"; do
  echo "=== configure and build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

status=0
for preset in "${presets[@]}"; do
  echo "=== test: $preset"
  ctest --preset "$preset" || status=1
done
exit $status
