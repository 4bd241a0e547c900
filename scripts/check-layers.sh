#!/usr/bin/env bash
# Refuses an #include that reaches up a layer. Dependencies point one way:
#   internal <- pkg <- cmd        internal, pkg <- devserver
# and a test sees what the code it tests sees, plus the test helpers. Headers are included from
# the source root, so the compiler's include path cannot refuse these; this does.
# Usage: scripts/check-layers.sh [source root]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# A folder and the folders its includes may name. The first matching folder wins, so a folder
# comes before its parent.
# The devserver's domains, and what every one of its folders may use.
domains="devserver/accounts/ devserver/machines/ devserver/hosts/ devserver/snapshots/ \
  devserver/files/ devserver/access/ devserver/vault/"
base="internal/ pkg/ devserver/core/ devserver/http/"
rules=(
  "internal/         internal/"
  "pkg/              internal/ pkg/"
  "cmd/              internal/ pkg/ cmd/"
  # The devserver: core/ names no domain, except the store that holds every domain's state;
  # a domain may use core/, http/ and other domains; admin/ (every user's view), the stand-ins
  # and the test controls sit on top, and only http/'s route list and main.cpp see them all.
  "devserver/core/store.h      internal/ pkg/ devserver/core/ $domains"
  "devserver/core/             internal/ pkg/ devserver/core/"
  "devserver/standins/         $base devserver/standins/"
  "devserver/admin/            internal/ pkg/ devserver/"
  "devserver/testing/          internal/ pkg/ devserver/"
  "devserver/http/             internal/ pkg/ devserver/"
  "devserver/main.cpp          internal/ pkg/ devserver/"
  "devserver/                  $base $domains"
  "fuzz/             internal/ pkg/ cmd/ fuzz/"
  "tests/internal/   internal/ tests/"
  "tests/api/        internal/ pkg/ tests/"
  "tests/cmd/        internal/ pkg/ cmd/ tests/"
  "tests/devserver/  internal/ pkg/ devserver/ tests/"
  "tests/e2e/        internal/ pkg/ cmd/ tests/"
  "tests/            internal/ tests/"
)
# Our folders; an angle-bracket include naming one of them is checked too.
ours='internal|pkg|cmd|devserver|fuzz|tests'

# Sets allowed to what a file in this folder may include.
allowed_for() {
  local rule folder
  allowed=
  for rule in "${rules[@]}"; do
    read -r folder allowed <<<"$rule"
    [[ $1 == "$folder"* ]] && return
  done
  allowed=
}

sources() {
  find internal pkg cmd devserver fuzz tests -type f \
    \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' -o -name '*.inc' \) 2>/dev/null
}

# Finding nothing means the wrong folder, not a clean tree.
if [ ! -d internal ] || [ -z "$(sources | head -n 1)" ]; then
  echo "layer check: no sources found in $(pwd)" >&2
  exit 1
fi

bad=0
# file:line:#include "path" (or <path> into one of our folders)
while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}
  line=${rest%%:*}
  inc=
  [[ ${rest#*:} =~ include[[:space:]]*[\"\<]([^\">]+) ]] && inc=${BASH_REMATCH[1]}
  # A bare name is a header beside the file, in the same layer.
  [[ $inc != */* ]] && continue
  allowed_for "$file"
  ok=0
  if [[ $inc != *..* ]]; then
    for prefix in $allowed; do
      if [[ $inc == "$prefix"* ]]; then
        ok=1
        break
      fi
    done
  fi
  if [ "$ok" -eq 0 ]; then
    echo "$file:$line: \"$inc\" is above this layer (allowed: $allowed)" >&2
    bad=1
  fi
done < <(sources | sort | tr '\n' '\0' |
  xargs -0 grep -nHE "^[[:space:]]*#[[:space:]]*include[[:space:]]*(\"[^\"]+\"|<($ours)/[^>]+>)" || true)

# Only the devserver's http/ speaks HTTP: its domains get requests and return replies.
while IFS= read -r hit; do
  echo "${hit%%:#*}: <httplib.h> is for devserver/http/ only" >&2
  bad=1
done < <(find devserver -type f \( -name '*.h' -o -name '*.cpp' \) ! -path 'devserver/http/*' \
  -print0 2>/dev/null | sort -z |
  xargs -0 grep -nHE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<httplib\.h>" || true)

if [ "$bad" -ne 0 ]; then
  echo "layer check failed: an include reaches up a layer" >&2
  exit 1
fi
