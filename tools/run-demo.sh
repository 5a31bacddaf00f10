#!/usr/bin/env bash
# The demo: a whole site synchronization against two local SQL Server stand-ins loaded with the
# demo site (demo/): a preview of the first run, then two runs, showing what a site administrator
# would look at.
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"

bash tools/install-deps.sh

echo "== Building the release-dev preset (output in build/demo-build.log)"
mkdir -p build
if ! { cmake --preset release-dev && cmake --build --preset release-dev -j"$(nproc)" --target ortanvel ortanvel-standin; } >build/demo-build.log 2>&1; then
  tail -50 build/demo-build.log >&2
  echo "The build failed; see build/demo-build.log" >&2
  exit 1
fi
program="$repo/build/release-dev/ortanvel"
standin="$repo/build/release-dev/ortanvel-standin"

work="$(mktemp -d "${TMPDIR:-/tmp}/ortanvel-demo-XXXXXX")"
# shellcheck source=lib/standin-site.sh
. tools/lib/standin-site.sh
site_repo="$repo" site_standin="$standin" site_work="$work"
cleanup() {
  site_stop
  rm -rf "$work"
}
trap cleanup EXIT
umask 077

echo "== Starting the stand-ins"
site_start_demo
echo "local server (QLM_CONFIG, QLM_LOCAL_DADOS, QLM_LOCAL_DICIONARIO): $local_server"
echo "remote server (QLM_CENTRAL, QLM_DICIONARIO):                     $remote_server"

# Demo-only settings, made up for this run.
site_write_settings "$work/ortanvel.conf"
mkdir -p "$work/site"

show_file() {
  echo "---- $1"
  if [ -f "$work/site/$1" ]; then tr -d '\r' <"$work/site/$1"; else echo "(missing)"; fi
}

run() {
  echo
  echo "== Run $1: ortanvel $local_server QLM_DICIONARIO"
  local code=0
  (cd "$work/site" && ORTANVEL_SETTINGS="$work/ortanvel.conf" XDG_RUNTIME_DIR="$work" \
    "$program" "$local_server" QLM_DICIONARIO) || code=$?
  echo "exit code $code"
  show_file Ortanvel.LOG
  show_file Ortanvel.ERR
  echo "---- report rows in QLM_CENTRAL..SYNC_QLM_LOCAL (ID | EMPRESA | ERRO)"
  echo "SELECT ID , EMPRESA , ERRO FROM SYNC_QLM_LOCAL ORDER BY ID" |
    site_sql "$remote_port" QLM_CENTRAL
  echo "---- LOG of report row $1 (the panes' text: the same lines as Ortanvel.LOG)"
  echo "SELECT LOG FROM SYNC_QLM_LOCAL WHERE ID = $1" | site_sql "$remote_port" QLM_CENTRAL
}

echo
echo "== Preview: ortanvel --dry-run $local_server QLM_DICIONARIO (nothing is sent that changes anything)"
code=0
(cd "$work/site" && ORTANVEL_SETTINGS="$work/ortanvel.conf" XDG_RUNTIME_DIR="$work" \
  "$program" --dry-run "$local_server" QLM_DICIONARIO 2>"$work/preview.log") | tr -d '\r' || code=$?
echo "exit code $code"
echo "---- the preview's log (its standard error; no Ortanvel.LOG or Ortanvel.ERR was written)"
tr -d '\r' <"$work/preview.log"
show_file Ortanvel.LOG
echo "The preview has no CREATE TABLE for PEDIDOS: the dictionary refresh publishes that table, and"
echo "the preview reads the local dictionary as it is, before the refresh (its note says so)."

run 1
echo "---- the site's data after run 1"
site_sql "$local_port" QLM_LOCAL_DADOS <<'EOF'
SELECT 'CLIENTES' , CODIGO , NOME , CIDADE FROM CLIENTES ORDER BY CODIGO
SELECT 'USUARIOS' , LOGIN , NOME FROM USUARIOS
SELECT 'SCRIPT_EXECUTADOS' , SCRIPT FROM SCRIPT_EXECUTADOS
SELECT 'PARAMETROS' , NOME , VALOR FROM PARAMETROS
SELECT 'PEDIDOS (new table)' , COUNT(*) FROM PEDIDOS
EOF
echo "---- the local instructions after run 1 (the dictionary name written in, the credentials not)"
echo "SELECT SQL , INSTRUCOES FROM INSTRUCOES_SQL" | site_sql "$local_port" QLM_LOCAL_DICIONARIO
run 2
echo
echo "The second run created no table, added no column and ran no script again; the"
echo "synchronization statements ran again, and each run left its own report row."
