#!/usr/bin/env bash
# Checks the packages that tools/build-packages.sh left in build/packages, on this machine (root):
# - the Debian package: lintian, install, the units (systemd-analyze verify), one run made as
#   ortanvel.service makes it (its user, working directory, /etc/default/ortanvel, the installed
#   settings, inside a sandbox like the unit's) against the demo stand-ins, an upgrade over
#   itself, a second run, removal and purge;
# - the Windows zip: exactly its files, the task definition's schedule, action and arguments.
# The machine is left as it was found: the package is purged (the system user ortanvel stays). On
# a machine that has an ortanvel installation of its own (the package in any state, or its
# settings, defaults or data directory) it refuses to start and changes nothing.
# Usage: tools/test-packages.sh [STANDIN]   (the stand-in; default build/ci/ortanvel-standin)
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"

if [ "$(id -u)" -ne 0 ]; then
  exec sudo bash "$0" "$@" # it installs a package
fi

standin="${1:-$repo/build/ci/ortanvel-standin}"
if [ ! -x "$standin" ]; then
  cmake --preset ci >/dev/null
  cmake --build --preset ci -j"$(nproc)" --target ortanvel-standin
fi

version="$(build/package/ortanvel --version | sed -n 's/^Ortanvel \(.*\)$/\1/p')"
[ -n "$version" ] || {
  echo "build/package/ortanvel --version printed no version" >&2
  exit 1
}
deb="$repo/build/packages/ortanvel_${version}_$(dpkg --print-architecture).deb"
zip="$repo/build/packages/ortanvel-${version}-windows-x64.zip"
unit_dir=/lib/systemd/system
settings=/etc/ortanvel/ortanvel.conf
defaults=/etc/default/ortanvel
data=/var/lib/ortanvel
timer_link=/etc/systemd/system/timers.target.wants/ortanvel.timer

fail() {
  echo "FAIL: $*" >&2
  for file in "$data/Ortanvel.LOG" "$data/Ortanvel.ERR" "${work:-/nonexistent}/run.out"; do
    if [ -f "$file" ]; then
      echo "---- $file" >&2
      tr -d '\r' <"$file" >&2
    fi
  done
  exit 1
}
# expect WHAT ACTUAL EXPECTED
expect() {
  [ "$2" = "$3" ] || fail "$1: got '$2', expected '$3'"
  echo "ok: $1"
}
expect_file() { [ -e "$1" ] || fail "$1 is missing"; }
expect_no_file() { [ ! -e "$1" ] && [ ! -L "$1" ] || fail "$1 is still there"; }
owner_mode() { stat -c '%U:%G %a' "$1"; }
installed() { dpkg-query -W -f='${Status}' ortanvel 2>/dev/null || true; }

# The package may be installed, removed or purged here only when this script installed it: a
# marker outside the package's files says so, and lives exactly as long as that installation.
marker=/var/lib/ortanvel-package-test.installed
leftovers=""
for path in "$settings" /etc/ortanvel "$defaults" "$data" "$timer_link"; do
  if [ -e "$path" ] || [ -L "$path" ]; then leftovers="$leftovers $path"; fi
done
status="$(installed)"
if [ ! -e "$marker" ] && { [ -n "$status" ] || [ -n "$leftovers" ]; }; then
  echo "tools/test-packages.sh: refusing to start: this machine has an ortanvel installation that" >&2
  echo "this test did not make (package: ${status:-not installed}; present:${leftovers:- nothing})." >&2
  echo "The test installs, upgrades and purges the package, which would delete that configuration" >&2
  echo "and its logs. Run it on a machine (or in a container) without the ortanvel package." >&2
  exit 2
fi
purge() {
  if [ -e "$marker" ] && [ -n "$(installed)" ]; then dpkg --purge ortanvel >/dev/null; fi
  rm -f "$marker"
}

work="$(mktemp -d "${TMPDIR:-/tmp}/ortanvel-packages-XXXXXX")"
# shellcheck source=lib/standin-site.sh
. tools/lib/standin-site.sh
site_repo="$repo" site_standin="$standin" site_work="$work"
cleanup() {
  site_stop
  rm -rf "$work"
  purge
}
trap cleanup EXIT

# ---------------------------------------------------------------------------------------------
echo "== The Debian package $deb"
expect_file "$deb"
purge # a package this script installed, left over by an interrupted run
lintian --fail-on error --display-info --show-overrides "$deb" 2>&1 |
  grep -v '^running with root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports errors"
echo "ok: lintian reports no error"
expect "package version" "$(dpkg-deb -f "$deb" Version)" "$version"
depends="$(dpkg-deb -f "$deb" Depends)"
for dependency in "unixodbc" "tdsodbc | msodbcsql18 | msodbcsql17" "adduser"; do
  case ", $depends," in
    *", $dependency,"*) echo "ok: depends on $dependency" ;;
    *) fail "Depends lacks '$dependency': $depends" ;;
  esac
done

echo "== Install"
touch "$marker"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get install"; }
expect "installed status" "$(installed)" "install ok installed"
expect "ortanvel on PATH" "$(command -v ortanvel)" /usr/bin/ortanvel
expect "ortanvel --version" "$(ortanvel --version)" "Ortanvel $version"
IFS=: read -r _ _ uid _ _ home shell < <(getent passwd ortanvel) || fail "no user ortanvel"
[ "$uid" -lt 1000 ] || fail "ortanvel is not a system user (uid $uid)"
expect "home of ortanvel" "$home" "$data"
expect "shell of ortanvel" "$shell" /usr/sbin/nologin
expect "settings owner and mode" "$(owner_mode "$settings")" "ortanvel:ortanvel 600"
expect "data directory owner and mode" "$(owner_mode "$data")" "ortanvel:ortanvel 750"
conffiles="$(dpkg-query -W -f='${Conffiles}' ortanvel)"
for conffile in "$settings" "$defaults"; do
  grep -q "^ $conffile " <<<"$conffiles" || fail "$conffile is not a conffile"
done
echo "ok: $settings and $defaults are conffiles"
for doc in README.md ortanvel.conf.example copyright changelog.gz; do
  expect_file "/usr/share/doc/ortanvel/$doc"
done
for script in run-record.sql fleet.sql; do
  cmp -s "/usr/share/ortanvel/central/$script" "packaging/central/$script" ||
    fail "/usr/share/ortanvel/central/$script is not packaging/central/$script"
done
echo "ok: the central scripts are in /usr/share/ortanvel/central"
expect_no_file "$timer_link"
echo "ok: the timer is not enabled by the installation"

echo "== systemd-analyze verify"
analyzed="$(systemd-analyze verify "$unit_dir/ortanvel.service" "$unit_dir/ortanvel.timer" 2>&1)" ||
  { printf '%s\n' "$analyzed" >&2; fail "systemd-analyze verify"; }
if grep -i ortanvel <<<"$analyzed"; then fail "systemd-analyze verify warns about the units"; fi
echo "ok: the units verify"

echo "== systemd-analyze security"
# The unit file as installed, rated without a running manager; OK is 2.0 or below.
security="$(systemd-analyze security --offline=true "$unit_dir/ortanvel.service" 2>&1)" ||
  { printf '%s\n' "$security" >&2; fail "systemd-analyze security"; }
exposure="$(sed -n 's/^→ Overall exposure level for ortanvel.service: \([0-9.]*\) .*/\1/p' <<<"$security")"
[ -n "$exposure" ] || { printf '%s\n' "$security" >&2; fail "systemd-analyze security gave no rating"; }
awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }' ||
  { printf '%s\n' "$security" >&2; fail "ortanvel.service exposure $exposure is above 2.0"; }
echo "ok: ortanvel.service exposure $exposure (2.0 or below)"

# ---------------------------------------------------------------------------------------------
# The demo site on two stand-ins, with passwords made up here.
echo "== The demo stand-ins"
site_start_demo || fail "the demo stand-ins did not start"
echo "local $local_server, remote $remote_server"

# The administrator's edits of the two conffiles, in place (the file keeps its owner and mode).
edit() {
  local file="$1"
  shift
  sed "$@" "$file" >"$work/edited"
  cat "$work/edited" >"$file"
  rm -f "$work/edited"
}
edit "$defaults" -e "s/^CONFIG_SERVER=.*/CONFIG_SERVER=127.0.0.1,$local_port/"
edit "$settings" -e "s/^config_password =.*/config_password = $config_password/" \
  -e "s/^site_password =.*/site_password = $site_password/" \
  -e "s/^site_password_alternate =.*/site_password_alternate = $alternate_password/" \
  -e "s/^sync_password =.*/sync_password = $sync_password/"
expect "settings owner and mode after the edit" "$(owner_mode "$settings")" "ortanvel:ortanvel 600"

# unit_value UNIT KEY: the value of KEY in the installed unit file (one occurrence expected).
unit_value() {
  local values
  values="$(sed -n "s/^$2=//p" "$unit_dir/$1")"
  [ "$(wc -l <<<"$values")" -eq 1 ] && [ -n "$values" ] || fail "$1: expected one $2= line"
  printf '%s' "$values"
}
# The unit's settings the run below reproduces.
for key_value in Type=oneshot NoNewPrivileges=yes ProtectSystem=strict ProtectHome=yes \
  PrivateTmp=yes StateDirectory=ortanvel ProtectProc=invisible ProcSubset=pid \
  "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX"; do
  expect "ortanvel.service $key_value" "${key_value%%=*}=$(unit_value ortanvel.service "${key_value%%=*}")" \
    "$key_value"
done
grep -qx 'CapabilityBoundingSet=' "$unit_dir/ortanvel.service" ||
  fail "ortanvel.service: expected an empty CapabilityBoundingSet="
service_user="$(unit_value ortanvel.service User)"
service_dir="$(unit_value ortanvel.service WorkingDirectory)"
service_umask="$(unit_value ortanvel.service UMask)"
environment_file="$(unit_value ortanvel.service EnvironmentFile)"
exec_start="$(unit_value ortanvel.service ExecStart)"
expect "service user" "$service_user" ortanvel
expect "service working directory" "$service_dir" "$data"
expect "service environment file" "$environment_file" "$defaults"
expect "timer schedule" "$(unit_value ortanvel.timer OnCalendar)" "*:0/15"
expect "timer Persistent" "$(unit_value ortanvel.timer Persistent)" true
expect "timer spread" "$(unit_value ortanvel.timer RandomizedDelaySec)" 300
expect "timer spread fixed per host" "$(unit_value ortanvel.timer FixedRandomDelay)" true
expect "timer accuracy" "$(unit_value ortanvel.timer AccuracySec)" 1s
timeout="$(unit_value ortanvel.service TimeoutStartSec)"
[ "${timeout%min}" -gt 240 ] || fail "TimeoutStartSec=$timeout is not above the 240 minute limit"

# ExecStart's words, each ${NAME} replaced by NAME of the environment file as one argument.
service_command=()
read -r -a words <<<"$exec_start"
for word in "${words[@]}"; do
  if [[ "$word" =~ ^\$\{([A-Za-z_][A-Za-z0-9_]*)\}$ ]]; then
    service_command+=("$(set -a && . "$environment_file" && printf '%s' "${!BASH_REMATCH[1]-}")")
  else
    service_command+=("$word")
  fi
done
expect "service command" "${service_command[*]}" \
  "/usr/bin/ortanvel --exit-status=errors 127.0.0.1,$local_port QLM_DICIONARIO"

# as_service COMMAND...: COMMAND as the unit runs its ExecStart, in a mount namespace like its
# sandbox: the root read-only but for the state directory (ProtectSystem=strict), an empty /tmp
# (PrivateTmp), the homes hidden (ProtectHome), a /proc of the process's own entries only
# (ProtectProc=invisible, ProcSubset=pid), no capabilities, no new privileges, the service user,
# its home, the clean environment of a service, the unit's umask and working directory. The system
# call filter and the address families need the service manager and are not reproduced here.
as_service() {
  unshare --mount --propagation private -- /bin/sh -eu -c '
    mount --bind "$1" "$1"
    mount -o remount,bind,ro /
    mount -t tmpfs -o mode=1777 tmpfs /tmp
    for home in /home /root /run/user; do
      if [ -d "$home" ]; then mount -t tmpfs -o ro,mode=000 tmpfs "$home"; fi
    done
    mount -t proc -o hidepid=invisible,subset=pid proc /proc
    umask "$2"
    cd "$1"
    user="$3"
    shift 3
    exec setpriv --reuid "$user" --regid "$user" --init-groups --no-new-privs \
      --bounding-set -all -- \
      env -i HOME="$(getent passwd "$user" | cut -d: -f6)" USER="$user" LOGNAME="$user" \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
  ' sandbox "$service_dir" "$service_umask" "$service_user" "$@"
}

# The sandbox holds: /var/tmp (writable by all, on the root) refuses, /tmp starts empty, the
# working directory takes a file.
as_service /bin/sh -c 'if touch /var/tmp/ortanvel-probe 2>/dev/null; then exit 1; fi
  [ -z "$(ls -A /tmp)" ] && touch probe && rm probe' || fail "the service sandbox does not hold"
echo "ok: the service sandbox holds"

# run_as_service [CODE]: one run of ExecStart, which must end with CODE (default 0).
run_as_service() {
  local code=0
  as_service "${service_command[@]}" >"$work/run.out" 2>&1 || code=$?
  expect "exit code of the run" "$code" "${1:-0}"
}

# messages FILE: the lines after the header, without their time stamps.
messages() { tr -d '\r' <"$1" | tail -n +2 | sed -E 's|^[0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ||'; }

# expected_log N: the messages of the demo site's run N (the second one creates and runs nothing).
expected_log() {
  cat <<EOF
Conectando ao QLM_CONFIG
Conexão com QLM_CONFIG Estabelecida
Conectando ao Banco de Dados Local
Conexão com Banco de Dados Local Estabelecida
Conectando ao Dicionário Local
Conexão com Banco de Dicionário Local Estabelecida
Conectando ao Banco de Dados Remoto
Conexão com Banco de Dados Remoto Estabelecida
Conectando ao Dicionário Remoto
Conexão com Dicionário Remoto Estabelecida
Atualizando Dicionário
Servidor 127.0.0.1,$remote_port
Banco Dados QLM_DICIONARIO
Usuario CALDRIM
AQLM_LOCAL_DICIONARIO QLM_DICIONARIO
Dicionário Atualizado com Sucesso
Atualizando dos Usuários
Usuários Atualizados com Sucesso
Atualização da Base Conforme Dicionário
EOF
  if [ "$1" = 1 ]; then
    cat <<EOF
Atualização Tabela CLIENTES
Tabela CLIENTES Atualizada com  Sucesso
Criando Tabela PEDIDOS
Criação da Tabela PEDIDOS Concluída com Sucesso
EOF
  fi
  echo "Execução de Scripts"
  if [ "$1" = 1 ]; then
    cat <<EOF
Executando o Script SCRIPT_001_VERSAO
Script SCRIPT_001_VERSAO Executado com Sucesso
Executando o Script SCRIPT_002_CLIENTE_BALCAO
Script SCRIPT_002_CLIENTE_BALCAO Executado com Sucesso
EOF
  fi
  cat <<EOF
Execução de Scripts de Sincronização
Execucando SYNC_DICIONARIO
Sincronismo SYNC_DICIONARIO Executado com Sucesso
Execucando SYNC_CLIENTES
Sincronismo SYNC_CLIENTES Executado com Sucesso
Execucando SYNC_PARAMETROS
Sincronismo SYNC_PARAMETROS Executado com Sucesso
EOF
}

# check_run N: the log files of a complete run N of the demo site, and its report row.
check_run() {
  local log="$data/Ortanvel.LOG" err="$data/Ortanvel.ERR"
  expect_file "$log"
  expect_file "$err"
  expect "run $1: owner and mode of Ortanvel.LOG" "$(owner_mode "$log")" "ortanvel:ortanvel 600"
  if ! diff -u <(expected_log "$1") <(messages "$log") >"$work/log.diff"; then
    cat "$work/log.diff" >&2
    fail "run $1: Ortanvel.LOG is not the whole run"
  fi
  echo "ok: run $1: Ortanvel.LOG holds the whole run"
  expect "run $1: Ortanvel.ERR after its header" "$(messages "$err")" ""
  # The packaged settings ask for the metrics file; the summary is written by default.
  local summary="$data/Ortanvel.json" metrics="$data/ortanvel.prom"
  expect_file "$summary"
  expect_file "$metrics"
  expect_no_file "$summary.tmp"
  expect_no_file "$metrics.tmp"
  grep -qF '"exit_status": 0,' "$summary" || fail "run $1: the summary does not show a clean run"
  grep -qF '"report_sent": true,' "$summary" || fail "run $1: the summary misses the report"
  grep -qx 'ortanvel_last_run_success 1' "$metrics" || fail "run $1: the metrics miss the success"
  grep -qx 'ortanvel_last_run_error_lines 0' "$metrics" || fail "run $1: the metrics count errors"
  echo "ok: run $1: the summary and the metrics file are in $data"
  for password in "$config_password" "$site_password" "$alternate_password" "$sync_password"; do
    if grep -qF "$password" "$log" "$err" "$work/run.out"; then fail "a password is in the output"; fi
  done
  # The report row of the run on the remote data database: the company, the same lines, no error
  # (isql quotes a value that spans lines).
  local reports
  reports="$(echo "SELECT ID , EMPRESA , ERRO FROM SYNC_QLM_LOCAL ORDER BY ID" | site_sql "$remote_port" QLM_CENTRAL)"
  expect "run $1: last of $1 report rows" "$(wc -l <<<"$reports") $(tail -1 <<<"$reports")" "$1 $1|1207|\"\""
  if ! diff -u <(expected_log "$1") \
    <(echo "SELECT LOG FROM SYNC_QLM_LOCAL WHERE ID = $1" | site_sql "$remote_port" QLM_CENTRAL |
      sed -E -e '1s/^"//' -e '${/^"$/d}' \
        -e 's|^[0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ||') >"$work/log.diff"; then
    cat "$work/log.diff" >&2
    fail "run $1: the report row's LOG is not the whole run"
  fi
  echo "ok: run $1: the report row holds the whole run"
}

echo "== Run 1, as ortanvel.service runs it: ${service_command[*]}"
run_as_service
check_run 1

echo "== A run whose settings file is refused fails, though the file's own exit_status is unread"
chmod 0644 "$settings"
run_as_service 2
chmod 0600 "$settings"
grep -qF '"exit_status": 2,' "$data/Ortanvel.json" || fail "the summary does not show the refusal"
# The metrics file is named by the refused file, so it stays as run 1 left it: its timestamp ages.
grep -qF "chmod 600 $settings" "$data/Ortanvel.ERR" || fail "Ortanvel.ERR does not name the fix"
echo "ok: the refused settings file ends the service run with status 2"

echo "== Upgrade over itself"
# An administrator enables the timer (systemctl works on the unit files without a running systemd).
systemctl enable ortanvel.timer >/dev/null 2>&1
expect_file "$timer_link"
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i over itself"; }
expect "installed status" "$(installed)" "install ok installed"
expect "uid of ortanvel after the upgrade" "$(id -u ortanvel)" "$uid"
expect "settings owner and mode after the upgrade" "$(owner_mode "$settings")" "ortanvel:ortanvel 600"
grep -qxF "site_password = $site_password" "$settings" || fail "the settings edit was lost"
grep -qxF "CONFIG_SERVER=127.0.0.1,$local_port" "$defaults" || fail "the $defaults edit was lost"
echo "ok: the edits of both conffiles are kept"
expect_file "$timer_link"
echo "ok: the timer stays enabled"
expect_file "$data/Ortanvel.LOG"

echo "== Run 2, after the upgrade"
run_as_service
check_run 2

echo "== Remove"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq ortanvel >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get remove"; }
expect "status after removal" "$(installed)" "deinstall ok config-files"
for file in /usr/bin/ortanvel "$unit_dir/ortanvel.service" "$unit_dir/ortanvel.timer" "$timer_link"; do
  expect_no_file "$file"
done
echo "ok: the program and the units are gone, the timer is disabled"
expect_file "$settings"
expect_file "$data/Ortanvel.LOG"
getent passwd ortanvel >/dev/null || fail "the user ortanvel is gone"
echo "ok: the settings, the data directory and the user stay"

echo "== Purge"
dpkg --purge ortanvel >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg --purge"; }
expect "status after purge" "$(installed)" ""
for file in "$data" "$settings" /etc/ortanvel "$defaults" \
  /var/lib/systemd/deb-systemd-helper-enabled/ortanvel.timer.dsh-also; do
  expect_no_file "$file"
done
echo "ok: the data directory, the settings and the timer's state are gone"

# ---------------------------------------------------------------------------------------------
echo "== The Windows zip $zip"
expect_file "$zip"
expect "files in the zip" "$(unzip -Z1 "$zip" | LC_ALL=C sort | tr '\n' ' ')" \
  "Ortanvel.exe Ortanvel.xml README.txt central/ central/fleet.sql central/run-record.sql ortanvel.conf.example "
mkdir "$work/zip"
unzip -q "$zip" -d "$work/zip"
cmp -s "$work/zip/Ortanvel.exe" build/windows/Ortanvel.exe || fail "Ortanvel.exe is not the Windows build"
expect "Ortanvel.exe header" "$(head -c 2 "$work/zip/Ortanvel.exe")" MZ
cmp -s <(tr -d '\r' <"$work/zip/ortanvel.conf.example") ortanvel.conf.example ||
  fail "ortanvel.conf.example differs"
echo "ok: Ortanvel.exe and ortanvel.conf.example are the build's"

task="$work/zip/Ortanvel.xml"
expect "task file encoding mark" "$(head -c 2 "$task" | od -An -tx1 | tr -d ' ')" fffe
xmllint --noout "$task" || fail "Ortanvel.xml is not well formed"
echo "ok: Ortanvel.xml is well formed"
task_value() { xmllint --xpath "string(/*[local-name()='Task']/$1)" "$task"; }
task_count() { xmllint --xpath "count(/*[local-name()='Task']/$1)" "$task"; }
el() { printf "*[local-name()='%s']" "$1"; }
expect "task actions" "$(task_count "$(el Actions)/*")" 1
expect "task command" "$(task_value "$(el Actions)/$(el Exec)/$(el Command)")" \
  '"%ProgramFiles%\Ortanvel\Ortanvel.exe"'
expect "task arguments" "$(task_value "$(el Actions)/$(el Exec)/$(el Arguments)")" \
  "dbserver QLM_DICIONARIO --exit-status=errors"
expect "task start in" "$(task_value "$(el Actions)/$(el Exec)/$(el WorkingDirectory)")" \
  '%ProgramData%\Ortanvel'
expect "task triggers" "$(task_count "$(el Triggers)/*")" 1
expect "task repetition" "$(task_value "$(el Triggers)/$(el TimeTrigger)/$(el Repetition)/$(el Interval)")" PT15M
expect "task spread" "$(task_value "$(el Triggers)/$(el TimeTrigger)/$(el RandomDelay)")" PT5M
expect "task repetition duration (indefinitely)" \
  "$(task_count "$(el Triggers)/$(el TimeTrigger)/$(el Repetition)/$(el Duration)")" 0
expect "task logon type (whether the user is logged on or not)" \
  "$(task_value "$(el Principals)/$(el Principal)/$(el LogonType)")" Password
expect "task instances policy" "$(task_value "$(el Settings)/$(el MultipleInstancesPolicy)")" IgnoreNew
expect "task enabled" "$(task_value "$(el Settings)/$(el Enabled)")" true
readme="$(tr -d '\r' <"$work/zip/README.txt")"
for step in "schtasks /create /xml" "icacls \"%ProgramData%\\Ortanvel\\ortanvel.conf\" /inheritance:r" \
  "Ortanvel $version for Windows"; do
  grep -qF "$step" <<<"$readme" || fail "README.txt lacks '$step'"
done
echo "ok: README.txt has the steps"

echo "== The packages are good"
