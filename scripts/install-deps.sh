#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tour need, only when missing.
# Usage: scripts/install-deps.sh [build|test|fuzz|bench]
set -euo pipefail
what=${1:-build}
pkgs=(g++ cmake ninja-build pkg-config git libfmt-dev nlohmann-json3-dev libre2-dev libssl-dev
  libcpp-httplib-dev ca-certificates)
case "$what" in
  test) pkgs+=(googletest libgtest-dev libgmock-dev clang libclang-rt-14-dev openssh-client curl
    chromium) ;;
  fuzz) pkgs+=(clang libclang-rt-14-dev) ;;
  bench) pkgs+=(hyperfine time curl openssl jq bc) ;;
esac
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=
[ "$(id -u)" -ne 0 ] && sudo=sudo
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
