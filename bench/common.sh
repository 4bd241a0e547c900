# Sourced by the benchmarks: the release build, a scratch directory and devservers that go
# away on exit.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh bench
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
bin=$PWD/build/release
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
load=$(uptime)

start_devserver() { # args: output file, extra options
  local out=$1; shift
  "$bin/skelvane-devserver" --port 0 "$@" >"$out" &
  pids+=($!)
  for _ in $(seq 200); do grep -q listening "$out" && break; sleep 0.05; done
}
url_of() {
  local url
  url=$(sed -n 's/.* listening on //p' "$1")
  [ -n "$url" ] || { echo "the devserver did not start" >&2; exit 1; }
  echo "$url"
}

# Signs the program in as the demo user of the devserver at $1 (credentials under
# $work/state) and leaves the tokens in $work/tokens.json.
sign_in() {
  mkdir -p "$work/state/skelvane"
  curl -sf -d "" "$1/_dev/login" >"$work/tokens.json"
  jq --arg server "$1" '{server: $server, accessToken, accessExpiresAt, refreshToken,
      refreshExpiresAt}' "$work/tokens.json" >"$work/state/skelvane/credentials.json"
  export XDG_CONFIG_HOME=$work/state SKELVANE_NO_TELEMETRY=1
}
