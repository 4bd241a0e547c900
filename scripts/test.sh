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
targets=$(for f in fuzz/*_fuzz.cpp; do basename "$f" .cpp; done)
# shellcheck disable=SC2086
cmake --build --preset fuzz -j "$jobs" --target $targets
for t in $targets; do
  corpus=$(mktemp -d)
  echo "-- $t"
  status=0
  build/fuzz/"$t" -max_total_time="$fuzz_seconds" -print_final_stats=1 "$corpus" >"$corpus.log" 2>&1 || status=$?
  grep -E 'stat::number_of_executed_units|ERROR|SUMMARY' "$corpus.log" || true
  if [ "$status" -ne 0 ]; then tail -n 40 "$corpus.log" >&2; echo "fuzz target $t failed" >&2; exit 1; fi
  rm -rf "$corpus" "$corpus.log"
done
echo "all tests passed"
