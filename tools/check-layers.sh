#!/usr/bin/env bash
# Keeps the layers' direction app -> sync -> db: fails when a file of db/ includes anything of
# sync/ or app/, or a file of sync/ includes anything of app/.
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
}

self_test() {
  local scratch
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' RETURN
  mkdir -p "$scratch/db" "$scratch/sync" "$scratch/app"
  printf '#include "db/query.h"\n' >"$scratch/sync/ok.cpp"
  printf '#include "sync/run_context.h"\n#include "db/query.h"\n' >"$scratch/app/ok.cpp"
  check "$scratch" >/dev/null || { echo "self-test: a sound tree was refused" >&2; return 1; }
  local violation
  for violation in 'db/a.cpp:#include "sync/run_context.h"' 'db/b.h:#include <app/POrtanvel.h>' \
      'sync/c.cpp:  #  include "app/run_log.h"'; do
    local file=${violation%%:*} line=${violation#*:}
    printf '%s\n' "$line" >"$scratch/$file"
    if check "$scratch" >/dev/null 2>&1; then
      echo "self-test: not caught: $file: $line" >&2
      return 1
    fi
    rm "$scratch/$file"
  done
  echo "layer check self-test passed"
}

if [ "${1:-}" = "--self-test" ]; then
  self_test
else
  check "${1:-$(cd "$(dirname "$0")/.." && pwd)}"
fi
