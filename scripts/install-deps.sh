#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tour need, only when missing.
# Usage: scripts/install-deps.sh [build|test|fuzz|bench|package]
set -euo pipefail
what=${1:-build}
# The tour and the tests log in to sandboxes through the devserver's own sshd, with ssh and mosh;
# the tour sets the devserver up for the operator's view with curl.
pkgs=(g++ cmake ninja-build pkg-config git libfmt-dev nlohmann-json3-dev libre2-dev libssl-dev
  libboost1.81-dev libcpp-httplib-dev ca-certificates openssh-client openssh-server mosh curl)
case "$what" in
  test) pkgs+=(googletest libgtest-dev libgmock-dev clang libclang-rt-14-dev chromium tinyproxy) ;;
  fuzz) pkgs+=(clang libclang-rt-14-dev) ;;
  bench) pkgs+=(hyperfine time openssl jq bc) ;;
  # The .deb's dependencies come from dpkg-shlibdeps, which CPack finds ELF files for with file.
  package) pkgs+=(dpkg-dev file man-db bash-completion) ;;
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
# The devserver starts an sshd of its own on loopback, and the proxy test its own tinyproxy;
# the system's, which the packages would start on every interface, are kept from starting and
# left disabled.
policy=/usr/sbin/policy-rc.d
if [[ " ${missing[*]} " =~ " "(openssh-server|tinyproxy)" " && ! -e $policy ]]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
  $sudo chmod 755 "$policy"
  trap '$sudo rm -f "$policy"' EXIT
fi
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
if [[ " ${missing[*]} " == *" openssh-server "* && -d /run/systemd/system ]]; then
  $sudo systemctl disable --now ssh.service ssh.socket >/dev/null 2>&1 || true
fi
if [[ " ${missing[*]} " == *" tinyproxy "* && -d /run/systemd/system ]]; then
  $sudo systemctl disable --now tinyproxy.service >/dev/null 2>&1 || true
fi
