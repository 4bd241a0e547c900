#!/usr/bin/env bash
# Builds the libFuzzer targets (clang) and runs each for SECONDS, starting from a copy of its
# seed corpus in fuzz/corpus/<target>/, so the repo is left as it was. Prints, per target, the
# executions, executions per second and the corpus size reached; on a crash, a hang or a
# broken rule, prints the end of the target's output and the path of the input that did it,
# and fails.
# Usage: scripts/fuzz.sh [--merge] [SECONDS] [TARGET...]
#   SECONDS   per target, 60 unless given
#   TARGET    e.g. json_fuzz; every fuzz/*_fuzz.cpp unless given
#   --merge   afterwards adds to fuzz/corpus/<target>/ the new inputs that reach new code
# FUZZ_WORK=DIR keeps the working copies and logs there instead of a temporary directory.
set -euo pipefail
cd "$(dirname "$0")/.."

merge=0
if [ "${1:-}" = --merge ]; then
  merge=1
  shift
fi
seconds=60
if [[ ${1:-} =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
for t in "${targets[@]}"; do
  [ -f "fuzz/$t.cpp" ] || { echo "fuzz.sh: no target $t (fuzz/$t.cpp)" >&2; exit 2; }
done

scripts/install-deps.sh fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target "${targets[@]}"

work=${FUZZ_WORK:-$(mktemp -d "${TMPDIR:-/tmp}/skelvane-fuzz.XXXXXX")}
mkdir -p "$work"
keep=${FUZZ_WORK:+1}

# One value of libFuzzer's final statistics from a log.
final_stat() { sed -n "s/^stat::$1: *//p" "$2" | tail -n 1; }

printf '%-22s %8s %12s %10s %8s\n' target seconds executions exec/s corpus
start=$SECONDS
for t in "${targets[@]}"; do
  dir=$work/$t
  rm -rf "$dir"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  [ -d "fuzz/corpus/$t" ] && cp -R "fuzz/corpus/$t/." "$dir/corpus/"
  status=0
  build/fuzz/"$t" -max_total_time="$seconds" -timeout=25 -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/" "$dir/corpus" >"$dir/log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$dir/log" >&2
    input=$(find "$dir/artifacts" -type f | head -n 1)
    echo "== fuzz target $t failed (status $status); log: $dir/log" >&2
    echo "== input that did it: ${input:-none written (see the log)}" >&2
    exit 1
  fi
  printf '%-22s %8s %12s %10s %8s\n' "$t" "$seconds" "$(final_stat number_of_executed_units "$dir/log")" \
    "$(final_stat average_exec_per_sec "$dir/log")" "$(find "$dir/corpus" -type f | wc -l)"
  if [ "$merge" -eq 1 ]; then
    mkdir -p "fuzz/corpus/$t"
    build/fuzz/"$t" -merge=1 "fuzz/corpus/$t" "$dir/corpus" >"$dir/merge.log" 2>&1
  fi
  [ -n "$keep" ] || rm -rf "$dir"
done
echo "fuzzed ${#targets[@]} targets in $((SECONDS - start))s"
[ -n "$keep" ] || rm -rf "$work"
