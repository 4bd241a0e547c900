#!/usr/bin/env bash
# scripts/check-layers.sh passes a tree whose includes point down and names each include that
# points up. Usage: tests/scripts/check_layers_test.sh [path to check-layers.sh]
set -euo pipefail
check=${1:-$(dirname "$0")/../../scripts/check-layers.sh}
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
failures=0

# A small tree of every layer, each including what it may.
plant_clean_tree() {
  rm -rf "${tree:?}"/*
  mkdir -p "$tree"/{internal,pkg/skelvaneapi,cmd/skelvane/core,fuzz,tests/{internal,api,cmd/core,devserver,e2e}}
  printf '#include "internal/error.h"\n#include "sibling.h"\n' >"$tree/internal/duration.cpp"
  printf '#include <string>\n#include "internal/error.h"\n' >"$tree/pkg/skelvaneapi/client.h"
  printf '#  include "pkg/skelvaneapi/client.h"\n#include "cmd/skelvane/app.h"\n' \
    >"$tree/cmd/skelvane/core/app.cpp"
  mkdir -p "$tree"/devserver/{http,core,machines,admin,standins}
  printf '#include <httplib.h>\n#include "pkg/skelvaneapi/client.h"\n#include "devserver/admin/routes.h"\n' \
    >"$tree/devserver/http/server.cpp"
  printf '#include "devserver/core/clock.h"\n' >"$tree/devserver/core/ids.cpp"
  printf '#include "devserver/machines/records.h"\n' >"$tree/devserver/core/store.h"
  printf '#include "devserver/core/store.h"\n#include "devserver/http/errors.h"\n' \
    >"$tree/devserver/machines/routes.cpp"
  printf '#include "devserver/machines/records.h"\n' >"$tree/devserver/admin/machines.cpp"
  printf '#include "devserver/http/errors.h"\n' >"$tree/devserver/standins/capture.cpp"
  printf '#include "cmd/skelvane/app.h"\n' >"$tree/fuzz/flags_fuzz.cpp"
  printf '#include "internal/json.h"\n#include "tests/vector_cases.h"\n' \
    >"$tree/tests/internal/json_test.cpp"
  printf '#include "pkg/skelvaneapi/client.h"\n#include "tests/api/fake_server.h"\n' \
    >"$tree/tests/api/client_test.cpp"
  printf '#include "cmd/skelvane/app.h"\n#include "tests/e2e/temp_dir.h"\n' \
    >"$tree/tests/cmd/core/app_test.cpp"
  printf '#include <gtest/gtest.h>\n#include "tests/e2e/devserver_process.h"\n' \
    >"$tree/tests/devserver/devserver_test.cpp"
  printf '#include "cmd/skelvane/usage.h"\n' >"$tree/tests/e2e/cli_e2e_test.cpp"
}

plant_clean_tree
if ! out=$("$check" "$tree" 2>&1); then
  echo "FAIL: a tree whose includes point down was refused:"
  echo "$out"
  failures=$((failures + 1))
fi

# file, include line: each points up a layer (or around the rule) and must be named.
cases=(
  'internal/duration.cpp|#include "pkg/skelvaneapi/client.h"'
  'internal/duration.cpp|#include "cmd/skelvane/app.h"'
  'internal/duration.cpp|#include "../cmd/skelvane/app.h"'
  'internal/duration.cpp|#include <cmd/skelvane/app.h>'
  'internal/duration.cpp|#include "tests/read_file.h"'
  'pkg/skelvaneapi/client.h|#include "cmd/skelvane/app.h"'
  'pkg/skelvaneapi/client.h|#include "devserver/http/route_table.h"'
  'cmd/skelvane/core/app.cpp|#include "devserver/http/route_table.h"'
  'devserver/http/server.cpp|#  include "cmd/skelvane/app.h"'
  'devserver/core/ids.cpp|#include "devserver/machines/records.h"'
  'devserver/core/ids.cpp|#include "devserver/http/errors.h"'
  'devserver/machines/routes.cpp|#include "devserver/admin/records.h"'
  'devserver/machines/routes.cpp|#include "devserver/testing/faults.h"'
  'devserver/standins/capture.cpp|#include "devserver/machines/records.h"'
  'devserver/machines/routes.cpp|#include <httplib.h>'
  'fuzz/flags_fuzz.cpp|#include "devserver/http/route_table.h"'
  'tests/internal/json_test.cpp|#include "pkg/skelvaneapi/client.h"'
  'tests/api/client_test.cpp|#include "cmd/skelvane/app.h"'
  'tests/cmd/core/app_test.cpp|#include "devserver/http/route_table.h"'
  'tests/devserver/devserver_test.cpp|#include "cmd/skelvane/app.h"'
)
for c in "${cases[@]}"; do
  file=${c%%|*}
  include=${c#*|}
  plant_clean_tree
  echo "$include" >>"$tree/$file"
  line=$(wc -l <"$tree/$file")
  status=0
  out=$("$check" "$tree" 2>&1) || status=$?
  if [ "$status" -eq 0 ] || [[ $out != *"$file:$line: "* ]]; then
    echo "FAIL: $file with '$include' (exit $status):"
    echo "$out"
    failures=$((failures + 1))
  fi
done

# A folder without sources is an error, not a pass.
empty=$(mktemp -d)
if "$check" "$empty" >/dev/null 2>&1; then
  echo "FAIL: an empty folder passed"
  failures=$((failures + 1))
fi
rmdir "$empty"

[ "$failures" -eq 0 ] && echo "check-layers: all cases behave"
[ "$failures" -eq 0 ]
