#!/usr/bin/env bash
# Builds and runs every test: the default build, the sanitizer build, and each fuzz target
# for a short time. Installs missing Debian packages first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-30}

echo "== default build and tests"
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
(cd build/default && ctest --output-on-failure)

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build and tests"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
(cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure)

echo "== fuzz targets, ${fuzz_seconds}s each"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
for f in build/fuzz/*_fuzz; do
  [ -x "$f" ] || continue
  corpus=$(mktemp -d)
  echo "-- $(basename "$f")"
  "$f" -max_total_time="$fuzz_seconds" -print_final_stats=0 "$corpus" 2>&1 | tail -n 2
  rm -rf "$corpus"
done
echo "all tests passed"
