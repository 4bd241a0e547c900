#!/usr/bin/env bash
# Start-up and one-request benchmarks of the release build, each against a baseline measured
# in the same run: /bin/true for commands that make no request, curl for one request to the
# devserver (plain HTTP, and HTTPS with certificate checking). Prints the ratios of the medians
# and the peak memory. Run by hand: bench/run.sh
set -euo pipefail
source "$(dirname "$0")/common.sh"

# A throwaway CA and a server certificate for 127.0.0.1.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=bench-ca \
  -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 \
  -keyout "$work/srv.key" -out "$work/srv.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' >"$work/ext"
openssl x509 -req -in "$work/srv.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
  -days 2 -extfile "$work/ext" -out "$work/srv.pem" 2>/dev/null

start_devserver "$work/http.out"
start_devserver "$work/https.out" --tls-cert "$work/srv.pem" --tls-key "$work/srv.key"
http_url=$(url_of "$work/http.out")
https_url=$(url_of "$work/https.out")

export XDG_CONFIG_HOME=$work/state SKELVANE_NO_TELEMETRY=1 SKELVANE_API_KEY=svk_bench_refused
median() { jq ".results[$2].median" "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f ms vs %.2f ms: %.2fx\n", a * 1000, b * 1000, a / b }'; }
peak_kb() { /usr/bin/time -v "$@" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p'; }

# The measured request is refused (status 1) on purpose, so failures are not fatal here.
hf() { hyperfine -N -i --warmup 20 --runs "${RUNS:-300}" --export-json "$@" >/dev/null 2>&1; }
hf "$work/start.json" /bin/true "$bin/skelvane --version" "$bin/skelvane help"
hf "$work/http.json" "curl -s -o /dev/null -H X-API-Key:svk_bench_refused $http_url/v1/me" \
  "$bin/skelvane --server $http_url whoami"
hf "$work/https.json" \
  "curl -s -o /dev/null --cacert $work/ca.pem -H X-API-Key:svk_bench_refused $https_url/v1/me" \
  "$bin/skelvane --server $https_url --ca-cert $work/ca.pem whoami"

echo "skelvane --version vs /bin/true:  $(ratio "$(median "$work/start.json" 1)" "$(median "$work/start.json" 0)")"
echo "skelvane help vs /bin/true:       $(ratio "$(median "$work/start.json" 2)" "$(median "$work/start.json" 0)")"
echo "refused request, HTTP, vs curl:   $(ratio "$(median "$work/http.json" 1)" "$(median "$work/http.json" 0)")"
echo "refused request, HTTPS, vs curl:  $(ratio "$(median "$work/https.json" 1)" "$(median "$work/https.json" 0)")"
echo "peak memory: --version $(peak_kb "$bin/skelvane" --version) KB," \
  "HTTPS request $(peak_kb "$bin/skelvane" --server "$https_url" --ca-cert "$work/ca.pem" whoami) KB," \
  "curl HTTPS $(peak_kb curl -s -o /dev/null --cacert "$work/ca.pem" "$https_url/v1/me") KB"
