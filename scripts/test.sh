#!/usr/bin/env bash
# Builds and runs every test: the layer check, the sanitizer build with the unit and devserver
# suites and every fuzz corpus replayed, the release build of the program with warnings as
# errors, that it needs the C library alone, the end-to-end tests against it, its .deb, and
# each fuzz target for a short time. Installs missing Debian packages first. Ends with the wall
# time of each step; when tests fail, the last lines of the output name them.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-15}

# Step times, printed when the script ends, however it ends; a failure's own lines come last.
times=()
step_name=
step_start=0
failure=
end_step() {
  [ -n "$step_name" ] && times+=("$(printf '%6d s  %s' $((SECONDS - step_start)) "$step_name")")
  step_name=
}
step() {
  end_step
  step_name=$1
  step_start=$SECONDS
  echo "== $1"
}
summary() {
  local status=$?
  end_step
  echo "== step times"
  printf '%s\n' "${times[@]}"
  printf '%6d s  total\n' "$SECONDS"
  [ -z "$failure" ] || printf '%s\n' "$failure" >&2
  exit "$status"
}
trap summary EXIT

step "packages"
scripts/install-deps.sh test

# Runs a preset's tests; when some fail, ends with their names, after ctest's own hints.
run_tests() {
  local preset=$1 status=0
  local failed=build/$preset/Testing/Temporary/LastTestsFailed.log
  rm -f "$failed"
  ctest --preset "$preset" -j "$jobs" "${@:2}" || status=$?
  [ "$status" -eq 0 ] && return
  if [ -s "$failed" ]; then
    failure="== failed in the $preset build:"$'\n'"$(sed 's/^[0-9]*:/  /' "$failed")"
  else
    failure="== ctest failed in the $preset build before any test ran to its end (see above)"
  fi
  exit "$status"
}

step "layers"
scripts/check-layers.sh

# The suite runs once, in the sanitizer build: it is the debug build with memory and
# undefined-behaviour checks, so the plain debug build (`ctest --preset default`) would repeat
# the same tests with fewer checks, at the cost of another whole build.
step "sanitizer build"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
# The end-to-end suite runs once, below, against the program that ships: its own sanitizer
# build is the same code the command tests already run in-process under the sanitizers.
step "sanitizer tests: unit, devserver, fuzz corpora"
run_tests asan -LE e2e

# A directory of its own, so the cache of a user's release build keeps its own settings. Only
# what ships: the devserver's code already compiled, with the same warnings, in the build above.
step "release build of the program, warnings as errors"
cmake --preset release -B build/release-werror -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build build/release-werror -j "$jobs" --target skelvane skelvane-test-build
release=$PWD/build/release-werror

step "the release program needs the C library alone"
ldd "$release/skelvane"
others=$(ldd "$release/skelvane" | awk '{print $1}' |
  grep -vE '^(linux-vdso\.so\.1|libc\.so\.6|/lib64/ld-linux-x86-64\.so\.2)$' || true)
[ -z "$others" ] || { echo "the release program loads more than the C library: $others" >&2; exit 1; }

step "end-to-end tests against the release program"
SKELVANE_E2E_BIN=$release/skelvane SKELVANE_E2E_TEST_BUILD_BIN=$release/skelvane-test-build \
  run_tests asan -L e2e

step "the .deb: install, run, manual page, completions, remove"
scripts/package-test.sh "$release" build/asan/skelvane-devserver

step "fuzz build"
scripts/install-deps.sh fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" --target fuzz_targets
# Each target from its seed corpus; with 15 targets, 15 s each keeps this step near 4 minutes.
step "fuzz targets, ${fuzz_seconds}s each"
scripts/fuzz.sh "$fuzz_seconds"
end_step
echo "all tests passed"
