#!/usr/bin/env bash
# How quickly a waiting command notices that its operation ended, with the release build
# against the release devserver over plain HTTP: for RUNS alternating `skelvane stop web` and
# `skelvane start web`, the time from the operation's end (its updatedAt on the service) to
# the command's exit, and the number of operation reads the wait made.
# Run by hand: bench/latency.sh   (RUNS, default 10; STEP, the devserver's phase length, 2s)
set -euo pipefail
source "$(dirname "$0")/common.sh"

start_devserver "$work/devserver.out" --op-queued 200ms --op-step "${STEP:-2s}"
url=$(url_of "$work/devserver.out")
sign_in "$url"
token=$(jq -r .accessToken "$work/tokens.json")
curl -sf -d '{"name":"web","state":"running"}' "$url/_dev/machines" >/dev/null

verb=stop
for i in $(seq "${RUNS:-10}"); do
  curl -sf -X DELETE "$url/_dev/requests" >/dev/null
  "$bin/skelvane" "$verb" web >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
  exited=$(date +%s.%N)
  op=$(curl -sf "$url/_dev/operations" | jq -r '.operations[-1].id')
  ended=$(curl -sf -H "Authorization: Bearer $token" "$url/v1/operations/$op" | jq -r .updatedAt)
  reads=$(curl -sf "$url/_dev/requests" |
    jq --arg p "/v1/operations/$op" '[.requests[] | select(.path == $p)] | length')
  echo "$verb $(echo "$exited - $(date -d "$ended" +%s.%N)" | bc -l) $reads"
  [ "$verb" = stop ] && verb=start || verb=stop
done >"$work/runs"

echo "load at start: ${load#*load average: }"
echo "operation end to exit (ms), operation reads per wait, over ${RUNS:-10} waits of ~${STEP:-2s}:"
awk '{ ms = $2 * 1000; s += ms; if (ms > max) max = ms; r += $3; if ($3 > rmax) rmax = $3 }
     END { printf "  latency mean %.1f ms, max %.1f ms; reads mean %.1f, max %d\n", s / NR, max, r / NR, rmax }' "$work/runs"
