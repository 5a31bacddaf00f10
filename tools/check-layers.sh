#!/usr/bin/env bash
# Keeps the layers' direction app -> sync -> db: fails when a file of db/ includes anything of
# sync/ or app/, or a file of sync/ includes anything of app/. Keeps ODBC sealed inside db/: fails
# when a header of db/ that a file of sync/ or app/ reaches (directly or through other headers of
# db/) brings in the ODBC API or <windows.h>, when a file of sync/ or app/ includes an ODBC header
# itself, or when a header of sync/ includes <windows.h>.
#   tools/check-layers.sh [ROOT]     checks the tree at ROOT (default: this repository)
#   tools/check-layers.sh --self-test checks that a violation in a scratch tree is caught
set -euo pipefail

# Prints every include of a higher layer under ROOT; succeeds only when there is none.
check() {
  local root=$1 found=0 layer higher
  for layer in db sync; do
    case $layer in
      db) higher='sync|app' ;;
      sync) higher='app' ;;
    esac
    [ -d "$root/$layer" ] || continue
    if grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($higher)/" \
        --include='*.cpp' --include='*.h' "$root/$layer"; then
      found=1
    fi
  done
  if [ "$found" -ne 0 ]; then
    echo "layer check: the lines above include a higher layer (app -> sync -> db)" >&2
    return 1
  fi
  sealed "$root"
}

odbc_headers='(sql|sqlext|sqlucode|sqltypes|odbcinst)\.h'

# The quoted db/ includes of FILE, one a line.
db_includes() {
  sed -nE 's@^[[:space:]]*#[[:space:]]*include[[:space:]]*"(db/[^"]+)".*@\1@p' "$1"
}

# Prints every way ODBC or <windows.h> leaks out of db/ under ROOT; succeeds only when none does.
sealed() {
  local root=$1 found=0 file header include
  local -A via=()
  local queue=()
  for layer in sync app; do
    [ -d "$root/$layer" ] || continue
    if grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<$odbc_headers>" \
        --include='*.cpp' --include='*.h' "$root/$layer"; then
      found=1
    fi
  done
  if [ -d "$root/sync" ] && grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<windows\.h>' \
      --include='*.h' "$root/sync"; then
    found=1
  fi
  # Walks the db/ headers reached from sync/ and app/, noting for each the file that reached it.
  while IFS= read -r file; do
    while IFS= read -r header; do
      if [ -z "${via[$header]+x}" ]; then
        via[$header]=${file#"$root"/}
        queue+=("$header")
      fi
    done < <(db_includes "$file")
  done < <(find "$root/sync" "$root/app" \( -name '*.cpp' -o -name '*.h' \) 2>/dev/null | sort)
  while [ ${#queue[@]} -gt 0 ]; do
    header=${queue[0]}
    queue=("${queue[@]:1}")
    [ -f "$root/$header" ] || continue
    if include=$(grep -m1 -oE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<($odbc_headers|windows\.h)>" \
        "$root/$header"); then
      local chain=$header step=$header
      while [ -n "${via[$step]+x}" ]; do
        step=${via[$step]}
        chain="$step -> $chain"
        [[ $step == db/* ]] || break
      done
      echo "$chain: <${include#*<}"
      found=1
    fi
    while IFS= read -r include; do
      if [ -z "${via[$include]+x}" ]; then
        via[$include]=$header
        queue+=("$include")
      fi
    done < <(db_includes "$root/$header")
  done
  if [ "$found" -ne 0 ]; then
    echo "layer check: the lines above bring ODBC or <windows.h> out of db/ (keep them in its" \
      "own files, behind a header without them)" >&2
    return 1
  fi
}

self_test() {
  local scratch
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' RETURN
  mkdir -p "$scratch/db/odbc" "$scratch/sync" "$scratch/app"
  printf '#include <sql.h>\n' >"$scratch/db/odbc/odbc.h"
  printf '#include "db/odbc/odbc.h"\n' >"$scratch/db/odbc/handle.h"
  printf '#include <string>\n' >"$scratch/db/odbc/connection.h"
  printf '#include "db/odbc/connection.h"\n#include "db/odbc/handle.h"\n' >"$scratch/db/odbc/query.cpp"
  printf '#include "db/odbc/connection.h"\n' >"$scratch/db/odbc/query.h"
  printf '#include "db/odbc/query.h"\n' >"$scratch/sync/ok.cpp"
  printf '#include "db/odbc/query.h"\n' >"$scratch/sync/ok.h"
  printf '#include "sync/ok.h"\n#include "db/odbc/query.h"\n#include <windows.h>\n' \
    >"$scratch/app/ok_win32.cpp"
  check "$scratch" >/dev/null || { echo "self-test: a sound tree was refused" >&2; return 1; }
  # Each case: files written into the sound tree (path:line, joined by "|"), then removed again.
  local violation
  for violation in 'db/a.cpp:#include "sync/run_context.h"' 'db/b.h:#include <app/POrtanvel.h>' \
      'sync/c.cpp:  #  include "app/run_log.h"' \
      'sync/d.h:#include "db/odbc/leaky.h"|db/odbc/leaky.h:#include "db/odbc/handle.h"' \
      'sync/e.h:#include "db/odbc/odbc.h"' 'app/f.cpp:#include <sqlext.h>' \
      'sync/g.h:#include <windows.h>' 'app/h.h:#include "db/odbc/win.h"|db/odbc/win.h:#include <windows.h>'; do
    local files=() part
    IFS='|' read -ra parts <<<"$violation"
    for part in "${parts[@]}"; do
      printf '%s\n' "${part#*:}" >"$scratch/${part%%:*}"
      files+=("$scratch/${part%%:*}")
    done
    if check "$scratch" >/dev/null 2>&1; then
      echo "self-test: not caught: $violation" >&2
      return 1
    fi
    rm "${files[@]}"
  done
  check "$scratch" >/dev/null || { echo "self-test: the sound tree was refused at the end" >&2; return 1; }
  echo "layer check self-test passed"
}

if [ "${1:-}" = "--self-test" ]; then
  self_test
else
  check "${1:-$(cd "$(dirname "$0")/.." && pwd)}"
fi
