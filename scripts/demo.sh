#!/usr/bin/env bash
# The main job: builds the program, starts skelvane-devserver on a free loopback port with a
# throwaway state directory, and runs the CLI against it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
bin=build/release

state=$(mktemp -d)
out=$(mktemp)
"$bin/skelvane-devserver" --port 0 --seed-machines 3 >"$out" &
dev=$!
tdev=
trap 'kill $dev $tdev 2>/dev/null; wait $dev $tdev 2>/dev/null; rm -rf "$state" "$out"' EXIT
for _ in $(seq 100); do grep -q listening "$out" && break; sleep 0.05; done
url=$(sed -n 's/.* listening on //p' "$out")
export XDG_CONFIG_HOME=$state SKELVANE_SERVER=$url SKELVANE_NO_TELEMETRY=1
echo "devserver: $url   state directory: $state/skelvane"

step() { printf '\n$ %s\n' "$*"; "$@"; }
# A step that is meant to be refused: its message and exit status are the point.
refused() { printf '\n$ %s\n' "$*"; "$@" && exit 1 || echo "(exit status $?)"; }
sv="$bin/skelvane"
step "$sv" --version
step "$sv" help
# Device-code sign-in; the devserver approves the code after a couple of polls.
step "$sv" login --no-browser
step "$sv" whoami
step "$sv" keys create --name demo-key --scope machines:read
step "$sv" keys ls
step "$sv" templates
step "$sv" ls
step "$sv" get box-1
step "$sv" ls --meta team=blue
# The life of a sandbox: every change is followed until the service reports it done.
step "$sv" create --name web --meta team=demo
step "$sv" ls
step "$sv" stop web
refused "$sv" pause web
step "$sv" start web
step "$sv" pause web
step "$sv" resume web
# Into the sandbox with the machine's own OpenSSH: a short-lived certificate from the service,
# and the host checked against the service's host authority, never a trust-this-host prompt.
step "$sv" ssh web -- uname -a
refused "$sv" ssh web -- exit 3
step "$sv" ssh-cert web
step "$sv" ssh-config web
# A command line for any terminal, without this program or a key, until it is revoked.
step "$sv" ssh-token web --ttl 1h
line=$("$sv" ssh-token web --ttl 1h 2>/dev/null)
step sh -c "$line echo hello from a pasted line"
step "$sv" ssh-token --revoke web
refused sh -c "$line -o BatchMode=yes true"
# The same without an SSH client: output byte for byte, the remote status as our own.
step "$sv" exec web -- uname -a
refused "$sv" exec web -- 'echo "no such file" >&2; exit 3'
step "$sv" exec web --env GREETING=hello -- 'echo $GREETING from $(pwd)'
step "$sv" files web
step "$sv" files web /etc/hostname
# Secrets: a value from a pipe (at a terminal, a prompt without echo) or a .env file goes to
# the service only; sandboxes get the items at boot and resume, or now with vault push.
printf '\n$ printf %%s tour-token-123 | skelvane vault set API_TOKEN\n'
printf %s tour-token-123 | "$sv" vault set API_TOKEN
printf 'export DB_URL="postgres://app:tour-pw@db/app"\nGREETING=\x27hello from the vault\x27\n' \
  >"$state/app.env"
step cat "$state/app.env"
step "$sv" vault import "$state/app.env"
step "$sv" vault ls
step "$sv" vault push web
step "$sv" exec web -- printenv API_TOKEN
step "$sv" vault show web
# A public URL for an HTTP service in the sandbox; publishing again keeps the URL.
step "$sv" port publish web 8080
step "$sv" port ls
step "$sv" port unpublish web 8080
step "$sv" snapshot save web --name web-base --description "after the tour's first steps"
step "$sv" create --name web-copy --snapshot web-base
step "$sv" snapshot ls
step "$sv" timeout web 30m
step "$sv" auto-suspend web 10m
step "$sv" usage
step "$sv" rm web-copy
step "$sv" rm web
step "$sv" snapshot rm web-base
# A request the service refuses: its message and the hint.
SKELVANE_API_KEY=svk_not_a_real_key refused "$sv" whoami
# A report about the program itself; what looks like a secret, an address or a home directory
# is redacted before it leaves, and the devserver shows what arrived.
SKELVANE_FEEDBACK_URL=$url/v1/feedback step "$sv" feedback --type bug --component cli \
  --title "ls is slow" --detail "ran from /home/alice/work with token=tour-s3cret; mail alice@example.com"
step curl -fsS "$url/_dev/feedback"; echo
# An operator's view, signed in as the devserver's operator in a state directory of its own:
# who has access, the hosts, a drain followed to its end, and a stuck change.
curl -fsS -d '{"login":"ops"}' "$url/_dev/sign-in-as"
export XDG_CONFIG_HOME=$state/ops
step "$sv" login --no-browser
step "$sv" admin users ls
step "$sv" admin hosts ls
step "$sv" admin hosts drain h1 --wait --poll 1s
# A change of demo's that never ends and counts as begun 20 minutes ago.
curl -fsS -d '{"count":1}' "$url/_dev/operations/stuck"
XDG_CONFIG_HOME=$state step "$sv" stop box-1 --no-wait
op=$("$sv" admin ops --state active --json | grep -o 'op_[a-z0-9]*' | head -n 1)
curl -fsS -d "{\"id\":\"$op\",\"since\":\"20m\"}" "$url/_dev/operations/stuck"
step "$sv" admin ops --state active
step "$sv" logout
export XDG_CONFIG_HOME=$state
step "$sv" logout
# Usage events go only to the default server, and this build has no analytics key. The test
# build's default server and capture host are a devserver on 127.0.0.1:47291: one there shows
# the one event a command sends (names and outcome; the label's value stays here).
tout=$state/test-devserver.out
"$bin/skelvane-devserver" --port 47291 >"$tout" 2>&1 &
tdev=$!
for _ in $(seq 100); do grep -q listening "$tout" && break; kill -0 $tdev 2>/dev/null || break; sleep 0.05; done
if grep -q listening "$tout"; then
  refused env -u SKELVANE_SERVER -u SKELVANE_NO_TELEMETRY XDG_CONFIG_HOME="$state/t" \
    "$bin/skelvane-test-build" ls --meta team=blue
  step curl -fsS http://127.0.0.1:47291/_dev/capture; echo
else
  echo "(port 47291 is taken: no usage event shown)"
fi
