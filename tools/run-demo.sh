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
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
umask 077

# Demo-only passwords, made up for this run (31 characters for the logins, 21 for the sync login).
secret() {
  local s
  s="$(head -c 4096 /dev/urandom | LC_ALL=C tr -dc 'A-Za-z0-9')"
  printf '%s' "${s:0:$1}"
}
config_password="$(secret 30)!"
site_password="$(secret 30)#"
alternate_password="$(secret 30)*"
sync_password="$(secret 20)%"

# start NAME CONFIG-LINES DB...: starts a stand-in loaded from demo/NAME/DB.sql, sets NAME_port.
start() {
  local name="$1" logins="$2"
  shift 2
  local conf="$work/$name.conf" args=()
  printf '%s\n' "$logins" >"$conf"
  for db in "$@"; do
    echo "database $db" >>"$conf"
    args+=(--load "$db=$repo/demo/$name/$db.sql")
  done
  "$standin" --port 0 --data-dir "$work/$name-data" --config "$conf" \
    --journal "$work/$name.journal" "${args[@]}" >"$work/$name.out" 2>"$work/$name.err" &
  pids+=("$!")
  local port=""
  for _ in $(seq 100); do
    port="$(sed -n 's/^ortanvel-standin listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/$name.out")"
    [ -n "$port" ] && break
    sleep 0.1
  done
  if [ -z "$port" ]; then
    echo "The $name stand-in did not start:" >&2
    cat "$work/$name.err" >&2
    exit 1
  fi
  printf -v "${name}_port" '%s' "$port"
}

echo "== Starting the stand-ins"
start local "login CALDRIM $config_password
login CALDRIM $site_password" QLM_CONFIG QLM_LOCAL_DADOS QLM_LOCAL_DICIONARIO
start remote "login CALDRIM $site_password" QLM_CENTRAL QLM_DICIONARIO
local_server="127.0.0.1,$local_port"
remote_server="127.0.0.1,$remote_port"
echo "local server (QLM_CONFIG, QLM_LOCAL_DADOS, QLM_LOCAL_DICIONARIO): $local_server"
echo "remote server (QLM_CENTRAL, QLM_DICIONARIO):                     $remote_server"

# sql PORT DATABASE: runs the SQL on stdin through unixODBC and FreeTDS, rows delimited by '|'.
# The connection string goes through a private file so the password is on no command line.
sql() {
  local dsn_dir="$work/odbc-$1-$2"
  mkdir -p "$dsn_dir"
  cat >"$dsn_dir/odbc.ini" <<EOF
[demo]
Driver = FreeTDS
Server = 127.0.0.1
Port = $1
Database = $2
TDS_Version = 7.4
ClientCharset = UTF-8
EOF
  local password="$site_password"
  [ "$2" = QLM_CONFIG ] && password="$config_password"
  # isql takes user and password as arguments only; the values are this demo's own.
  ODBCINI="$dsn_dir/odbc.ini" ODBCSYSINI=/etc isql -b -d'|' -q -L10000000 demo CALDRIM "$password"
}

sql "$local_port" QLM_CONFIG <<EOF
INSERT INTO ACESSOS ( DESCRICAO , SERVIDOR , BANCO_DE_DADOS , DICIONARIO , REMOTO_SERVIDOR , REMOTO_BANCO_DE_DADOS , REMOTO_DICIONARIO ) VALUES ( 'Loja de demonstração' , '$local_server' , 'QLM_LOCAL_DADOS' , 'QLM_LOCAL_DICIONARIO' , '$remote_server' , 'QLM_CENTRAL' , 'QLM_DICIONARIO' )
EOF

cat >"$work/ortanvel.conf" <<EOF
# Demo-only settings, made up by tools/run-demo.sh for this run.
config_password = $config_password
site_password = $site_password
site_password_alternate = $alternate_password
sync_password = $sync_password
EOF
chmod 600 "$work/ortanvel.conf"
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
    sql "$remote_port" QLM_CENTRAL | tr -d '\r'
  echo "---- LOG of report row $1 (the panes' text: the same lines as Ortanvel.LOG)"
  echo "SELECT LOG FROM SYNC_QLM_LOCAL WHERE ID = $1" | sql "$remote_port" QLM_CENTRAL | tr -d '\r'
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
sql "$local_port" QLM_LOCAL_DADOS <<'EOF' | tr -d '\r'
SELECT 'CLIENTES' , CODIGO , NOME , CIDADE FROM CLIENTES ORDER BY CODIGO
SELECT 'USUARIOS' , LOGIN , NOME FROM USUARIOS
SELECT 'SCRIPT_EXECUTADOS' , SCRIPT FROM SCRIPT_EXECUTADOS
SELECT 'PARAMETROS' , NOME , VALOR FROM PARAMETROS
SELECT 'PEDIDOS (new table)' , COUNT(*) FROM PEDIDOS
EOF
echo "---- the local instructions after run 1 (the dictionary name written in, the credentials not)"
echo "SELECT SQL , INSTRUCOES FROM INSTRUCOES_SQL" | sql "$local_port" QLM_LOCAL_DICIONARIO | tr -d '\r'
run 2
echo
echo "The second run created no table, added no column and ran no script again; the"
echo "synchronization statements ran again, and each run left its own report row."
