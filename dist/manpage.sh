#!/bin/sh
# Writes the manual page of the program at BIN to OUT, from the program's own texts: its
# version, its usage, and the help of each command and family it lists. Nothing of those texts
# is kept here, so the page cannot drift from the program.
# Usage: dist/manpage.sh BIN SUMMARY OUT
set -eu
bin=$1 summary=$2 out=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# A bare environment: no sign-in, no server, no usage events from the build machine.
run() {
  env -i PATH=/usr/bin:/bin HOME="$tmp" XDG_CONFIG_HOME="$tmp" SKELVANE_NO_TELEMETRY=1 \
    DO_NOT_TRACK=1 "$bin" "$@"
}
# Text set as is: backslashes, hyphens and a leading dot or quote kept literal.
esc() {
  sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
}
# A section with the help of a command line, when it exits 0 with a usage of its own: not the
# global usage, not one already shown (a deprecated word's warning is left out, so its help is
# the one of the word it stands for).
section() {
  run "$@" --help >"$tmp/help" 2>&1 || return 0
  sed -n '/^[Uu]sage/,$p' "$tmp/help" >"$tmp/text"
  [ -s "$tmp/text" ] || return 0
  cmp -s "$tmp/text" "$tmp/usage" && return 0
  key=$(cksum <"$tmp/text")
  grep -qxF "$key" "$tmp/seen" && return 0
  echo "$key" >>"$tmp/seen"
  printf '.SS skelvane %s\n.nf\n' "$(printf '%s' "$*" | esc)"
  esc <"$tmp/text"
  printf '.fi\n'
}

version=$(run --version | sed 's/^skelvane //')
run help >"$tmp/usage"
synopsis=$(sed -n '1s/^usage: skelvane //p' "$tmp/usage")
: >"$tmp/seen"
{
  printf '.TH SKELVANE 1 "" "skelvane %s" "User Commands"\n' "$version"
  printf '.SH NAME\nskelvane \\- %s\n' "$(printf '%s' "$summary" | esc)"
  printf '.SH SYNOPSIS\n.B skelvane\n%s\n' "$(printf '%s' "$synopsis" | esc)"
  printf '.SH DESCRIPTION\n.nf\n'
  sed 1,2d "$tmp/usage" | esc
  printf '.fi\n.SH COMMANDS\n'
  # Command words and subcommands are single words, one a line.
  for word in $(run __complete ""); do
    section "$word"
    for sub in $(run __complete "$word" ""); do
      section "$word" "$sub"
    done
  done
} >"$tmp/page"
mv "$tmp/page" "$out"
