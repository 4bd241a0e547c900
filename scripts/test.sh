#!/usr/bin/env bash
# Builds and runs every test: the layer check, the sanitizer build with the whole suite, the
# release build of the program with warnings as errors, that it needs the C library alone, the
# end-to-end tests against it, its .deb, and each fuzz target for a short time.
# Installs missing Debian packages first. When tests fail, the last lines of the output name them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-15}

# Runs a preset's tests; when some fail, ends with their names, after ctest's own hints.
run_tests() {
  local preset=$1 status=0
  local failed=build/$preset/Testing/Temporary/LastTestsFailed.log
  rm -f "$failed"
  ctest --preset "$preset" -j "$jobs" "${@:2}" || status=$?
  [ "$status" -eq 0 ] && return
  if [ -s "$failed" ]; then
    echo "== failed in the $preset build:" >&2
    sed 's/^[0-9]*:/  /' "$failed" >&2
  else
    echo "== ctest failed in the $preset build before any test ran to its end (see above)" >&2
  fi
  exit "$status"
}

echo "== layers"
scripts/check-layers.sh

# The suite runs once, in the sanitizer build: it is the debug build with memory and
# undefined-behaviour checks, so the plain debug build (`ctest --preset default`) would repeat
# the same tests with fewer checks, at the cost of another whole build.
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build and tests"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
run_tests asan

# A directory of its own, so the cache of a user's release build keeps its own settings. Only
# what ships: the devserver's code already compiled, with the same warnings, in the build above.
echo "== release build of the program, warnings as errors"
cmake --preset release -B build/release-werror -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build build/release-werror -j "$jobs" --target skelvane skelvane-test-build
release=$PWD/build/release-werror

echo "== the release program needs the C library alone"
ldd "$release/skelvane"
others=$(ldd "$release/skelvane" | awk '{print $1}' |
  grep -vE '^(linux-vdso\.so\.1|libc\.so\.6|/lib64/ld-linux-x86-64\.so\.2)$' || true)
[ -z "$others" ] || { echo "the release program loads more than the C library: $others" >&2; exit 1; }

echo "== end-to-end tests against the release program"
SKELVANE_E2E_BIN=$release/skelvane SKELVANE_E2E_TEST_BUILD_BIN=$release/skelvane-test-build \
  run_tests asan -L e2e

echo "== the .deb: install, run, manual page, completions, remove"
scripts/package-test.sh "$release" build/asan/skelvane-devserver

# Each target from its seed corpus; with 15 targets, 15 s each keeps this step near 4 minutes.
echo "== fuzz targets, ${fuzz_seconds}s each"
scripts/fuzz.sh "$fuzz_seconds"
echo "all tests passed"
