# A site on SQL Server stand-ins for the shell tools (sourced, not run): made-up secrets, stand-ins
# started on free ports, the demo site loaded into them, SQL run through unixODBC and FreeTDS.
#
# The caller sets, before calling anything:
#   site_repo      the repository (demo/ is read from it)
#   site_standin   the stand-in executable
#   site_work      a private directory of the caller's (logs, data, connection files go there)
# and calls site_stop when it ends (its EXIT trap), which stops every stand-in started here.
# Functions return non-zero, saying why on standard error, when something does not come up.

site_pids=()

# site_secrets: sets config_password, site_password, alternate_password and sync_password to
# values made up for this run (31 characters for the logins, 21 for the sync login).
site_secrets() {
  config_password="$(site_random 30)!"
  site_password="$(site_random 30)#"
  alternate_password="$(site_random 30)*"
  sync_password="$(site_random 20)%"
}

site_random() {
  local s
  s="$(head -c 4096 /dev/urandom | LC_ALL=C tr -dc 'A-Za-z0-9')"
  printf '%s' "${s:0:$1}"
}

# site_start_standin NAME LOGIN-LINES DB...: starts a stand-in loaded from demo/NAME/DB.sql (its
# journal in $site_work/NAME.journal) and sets NAME_port to the port it listens on.
site_start_standin() {
  local name="$1" logins="$2"
  shift 2
  local conf="$site_work/$name.conf" args=() db
  (umask 077 && printf '%s\n' "$logins" >"$conf")
  for db in "$@"; do
    echo "database $db" >>"$conf"
    args+=(--load "$db=$site_repo/demo/$name/$db.sql")
  done
  "$site_standin" --port 0 --data-dir "$site_work/$name-data" --config "$conf" \
    --journal "$site_work/$name.journal" "${args[@]}" >"$site_work/$name.out" 2>"$site_work/$name.err" &
  site_pids+=("$!")
  local port="" _
  for _ in $(seq 100); do
    port="$(sed -n 's/^ortanvel-standin listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$site_work/$name.out")"
    [ -n "$port" ] && break
    sleep 0.1
  done
  if [ -z "$port" ]; then
    echo "the $name stand-in did not start:" >&2
    cat "$site_work/$name.err" >&2
    return 1
  fi
  printf -v "${name}_port" '%s' "$port"
}

# site_start_demo: site_secrets, then the demo site on two stand-ins: the local server
# (QLM_CONFIG, QLM_LOCAL_DADOS, QLM_LOCAL_DICIONARIO; sets local_port and local_server) and the
# remote one (QLM_CENTRAL, QLM_DICIONARIO; remote_port, remote_server), and the site's row in
# QLM_CONFIG..ACESSOS naming both.
site_start_demo() {
  site_secrets
  site_start_standin local "login CALDRIM $config_password
login CALDRIM $site_password" QLM_CONFIG QLM_LOCAL_DADOS QLM_LOCAL_DICIONARIO || return 1
  site_start_standin remote "login CALDRIM $site_password" QLM_CENTRAL QLM_DICIONARIO || return 1
  local_server="127.0.0.1,$local_port"
  remote_server="127.0.0.1,$remote_port"
  site_sql "$local_port" QLM_CONFIG >/dev/null <<EOF
INSERT INTO ACESSOS ( DESCRICAO , SERVIDOR , BANCO_DE_DADOS , DICIONARIO , REMOTO_SERVIDOR , REMOTO_BANCO_DE_DADOS , REMOTO_DICIONARIO ) VALUES ( 'Loja de demonstração' , '$local_server' , 'QLM_LOCAL_DADOS' , 'QLM_LOCAL_DICIONARIO' , '$remote_server' , 'QLM_CENTRAL' , 'QLM_DICIONARIO' )
EOF
}

# site_write_settings FILE: the settings file of a run on the demo site (mode 0600).
site_write_settings() {
  (umask 077 && cat >"$1" <<EOF
# Settings made up for this run on the demo stand-ins.
config_password = $config_password
site_password = $site_password
site_password_alternate = $alternate_password
sync_password = $sync_password
EOF
  )
}

# site_sql PORT DATABASE: runs the SQL on standard input through unixODBC and FreeTDS as CALDRIM
# (the configuration password for QLM_CONFIG, the site password otherwise); rows delimited by
# '|', without CR. The connection goes through a private odbc.ini, so no command line names a
# server; isql takes the login on its command line only, and these values are made up per run.
site_sql() {
  local dsn_dir="$site_work/odbc-$1-$2" password="$site_password"
  [ "$2" = QLM_CONFIG ] && password="$config_password"
  mkdir -p "$dsn_dir"
  printf '[site]\nDriver = FreeTDS\nServer = 127.0.0.1\nPort = %s\nDatabase = %s\nTDS_Version = 7.4\nClientCharset = UTF-8\n' \
    "$1" "$2" >"$dsn_dir/odbc.ini"
  ODBCINI="$dsn_dir/odbc.ini" ODBCSYSINI=/etc isql -b -d'|' -q -L10000000 site CALDRIM "$password" |
    tr -d '\r'
}

# site_stop: stops every stand-in started here and waits for it.
site_stop() {
  local pid
  for pid in "${site_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${site_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  site_pids=()
}
