#!/usr/bin/env bash
# Listing 10,000 sandboxes with the release build against the release devserver over plain
# HTTP, signed in as the demo user: wall time of `skelvane ls` and `skelvane ls --json`
# (hyperfine medians), their peak memory, and the machine load at the start.
# Run by hand: bench/listing.sh   (RUNS sets the hyperfine runs, default 10)
set -euo pipefail
source "$(dirname "$0")/common.sh"

start_devserver "$work/devserver.out" --seed-machines 10000
url=$(url_of "$work/devserver.out")
sign_in "$url"
rows=$("$bin/skelvane" ls | wc -l)
[ "$rows" -eq 10001 ] || { echo "skelvane ls printed $rows lines, want 10001" >&2; exit 1; }

hyperfine -N --warmup 2 --runs "${RUNS:-10}" --export-json "$work/ls.json" \
  "$bin/skelvane ls" "$bin/skelvane ls --json" >/dev/null 2>&1
ms() { jq -r ".results[$1] | \"median \\(.median * 1000 | floor) ms (min \\(.min * 1000 | floor), max \\(.max * 1000 | floor), \\(.times | length) runs)\"" "$work/ls.json"; }
peak_kb() { /usr/bin/time -v "$@" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p'; }

echo "load at start: ${load#*load average: }"
echo "skelvane ls:        $(ms 0), peak $(peak_kb "$bin/skelvane" ls) KiB"
echo "skelvane ls --json: $(ms 1), peak $(peak_kb "$bin/skelvane" ls --json) KiB"
