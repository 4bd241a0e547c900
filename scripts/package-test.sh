#!/usr/bin/env bash
# Builds the .deb from a release build directory, installs it with dpkg, and checks what a
# person gets: the program and its version, the manual page, and bash completion of a command
# word and of a sandbox name from a devserver; then removes the package. Run as root (or with
# sudo at hand) on a machine where no other skelvane package is installed.
# Usage: scripts/package-test.sh BUILD_DIR [DEVSERVER]   (e.g. build/release, configured)
# DEVSERVER is a skelvane-devserver binary from any build; without it, BUILD_DIR's is built.
set -euo pipefail
[ $# -eq 1 ] || [ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR [DEVSERVER]" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
devserver=${2:+$(realpath "$2")}
"$root/scripts/install-deps.sh" package
sudo=
[ "$(id -u)" -ne 0 ] && sudo=sudo

fail() { echo "package test: $*" >&2; exit 1; }
work=$(mktemp -d)
dev=
installed=
cleanup() {
  [ -n "$dev" ] && kill "$dev" 2>/dev/null && wait "$dev" 2>/dev/null
  [ -n "$installed" ] && $sudo dpkg -r skelvane >/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

echo "== package"
if [ -z "$devserver" ]; then
  cmake --build "$build" --target skelvane skelvane_manpage skelvane-devserver
  devserver=$build/skelvane-devserver
else
  cmake --build "$build" --target skelvane skelvane_manpage
fi
(cd "$build" && cpack -G DEB -B "$work/pkg" >/dev/null)
debs=("$work"/pkg/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb"
deb=${debs[0]}
dpkg-deb -f "$deb" Package Version Depends Description
dpkg-deb -c "$deb" | awk '{print $6}' | sort >"$work/files"
for f in ./usr/bin/skelvane ./usr/share/man/man1/skelvane.1 \
  ./usr/share/bash-completion/completions/skelvane ./usr/share/zsh/vendor-completions/_skelvane \
  ./usr/share/fish/vendor_completions.d/skelvane.fish; do
  grep -qxF "$f" "$work/files" || fail "the package lacks $f"
done
grep -q devserver "$work/files" && fail "the package holds the devserver"
grep -q test-build "$work/files" && fail "the package holds the test build"

echo "== install"
if dpkg-query -W -f='${Status}' skelvane 2>/dev/null | grep -q 'install ok installed'; then
  fail "a skelvane package is installed already; remove it first"
fi
$sudo dpkg -i "$deb" >/dev/null
installed=1

# Each library the installed program loads must come from a package Depends names, and a
# program that loads nothing but the C library depends on libc6 alone.
depends=$(dpkg-deb -f "$deb" Depends)
libs=$(ldd /usr/bin/skelvane | awk '$3 ~ /^\// {print $3}')
for lib in $libs; do
  pkg=$({ dpkg -S "$lib" || dpkg -S "$(readlink -f "$lib")" || true; } 2>/dev/null |
    head -1 | cut -d: -f1)
  [ -n "$pkg" ] || fail "no package holds $lib"
  [[ ", $depends" == *", $pkg "* || ", $depends," == *", $pkg,"* ]] ||
    fail "$lib comes from $pkg, which Depends ($depends) does not name"
done
if [ -z "$(echo "$libs" | grep -v '/libc\.so\.6$' || true)" ]; then
  [[ $depends =~ ^libc6(\ \([^\)]*\))?$ ]] || fail "a libc-only program depends on: $depends"
fi

echo "== version"
version=$(env SKELVANE_NO_TELEMETRY=1 skelvane --version)
echo "$version"
[ "$version" = "$(env SKELVANE_NO_TELEMETRY=1 "$build/skelvane" --version)" ] ||
  fail "installed $version, built $("$build/skelvane" --version)"
[[ $(dpkg-deb -f "$deb" Version) == *"${version#skelvane }"* ]] ||
  fail "package version $(dpkg-deb -f "$deb" Version) is not the program's ${version#skelvane }"

echo "== manual page"
MANWIDTH=100 MANPAGER=cat man --warnings -l /usr/share/man/man1/skelvane.1 \
  >"$work/man" 2>"$work/man.err" || fail "man failed: $(cat "$work/man.err")"
[ -s "$work/man.err" ] && fail "man warned: $(cat "$work/man.err")"
grep -q '^NAME' "$work/man" || fail "the page has no NAME"
grep -q 'skelvane snapshot save' "$work/man" || fail "the page lacks snapshot save"
grep -q -- '--root-only' "$work/man" || fail "the page lacks the flags of snapshot save"
sed -n '1,12p' "$work/man"

# Completes the line as bash does on Tab after it: the installed file sourced in a bare
# non-interactive bash (after bash-completion's own functions, with a second argument), the
# function it registered called with COMP_* set. Prints COMPREPLY.
complete_line() {
  env -i PATH=/usr/bin:/bin HOME="$work" XDG_CONFIG_HOME="$work/config" \
    SKELVANE_NO_TELEMETRY=1 LINE="$1" WITH="${2:-}" bash --norc --noprofile -c '
    [ -z "$WITH" ] || source /usr/share/bash-completion/bash_completion
    source /usr/share/bash-completion/completions/skelvane || exit 1
    spec=$(complete -p skelvane)
    [[ $spec =~ -F\ ([^ ]+) ]] || { echo "no completion function: $spec" >&2; exit 1; }
    read -ra COMP_WORDS <<<"$LINE"
    [[ $LINE == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$LINE
    COMP_POINT=${#LINE}
    "${BASH_REMATCH[1]}" skelvane "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}"'
}

echo "== bash completion of a command word"
for with in "" bash-completion; do
  got=$(complete_line "skelvane sn" $with)
  [ "$got" = snapshot ] || fail "skelvane sn<TAB> gave: $got ${with:+(with $with)}"
done
echo "skelvane sn<TAB> -> $got"

echo "== bash completion of a sandbox name"
"$devserver" --port 0 >"$work/devserver.out" 2>&1 &
dev=$!
for _ in $(seq 200); do grep -q listening "$work/devserver.out" && break; sleep 0.05; done
url=$(sed -n 's/.* listening on //p' "$work/devserver.out")
[ -n "$url" ] || fail "the devserver did not start: $(cat "$work/devserver.out")"
sv() {
  env -i PATH=/usr/bin:/bin HOME="$work" XDG_CONFIG_HOME="$work/config" \
    SKELVANE_NO_TELEMETRY=1 SKELVANE_SERVER="$url" skelvane "$@"
}
sv login --no-browser >/dev/null 2>&1 || fail "could not sign in to the devserver"
sv create --name pkgtest-box >/dev/null 2>&1 || fail "could not create a sandbox"
# The line's own --server is the one the names come from, as for the command it completes.
for with in "" bash-completion; do
  got=$(complete_line "skelvane --server $url stop " $with)
  [ "$got" = pkgtest-box ] || fail "skelvane stop <TAB> gave: $got ${with:+(with $with)}"
done
echo "skelvane stop <TAB> -> $got"

echo "== remove"
$sudo dpkg -r skelvane >/dev/null
installed=
[ ! -e /usr/bin/skelvane ] || fail "/usr/bin/skelvane is still there after dpkg -r"
[ ! -e /usr/share/bash-completion/completions/skelvane ] || fail "the completion stayed"
echo "package test passed"
