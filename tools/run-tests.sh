#!/usr/bin/env bash
# Builds everything and runs the whole test suite; exits non-zero on any failure. Prints one line
# per stage; each stage's whole output goes to build/logs/<stage>.log, and a failing stage shows
# the end of its log. The last line counts the checks: every test of the two ctest suites (ci and
# asan; a skipped test is counted apart) and every other stage as one check.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
logs=build/logs
mkdir -p "$logs"
rm -f "$logs"/*.log
passed=0
skipped=0

# stage NAME WHAT COMMAND...: runs COMMAND with its output in $logs/NAME.log.
stage() {
  local name=$1 what=$2 start=$SECONDS
  shift 2
  printf '%-22s %s ... ' "$name" "$what"
  if "$@" >"$logs/$name.log" 2>&1; then
    echo "ok ($((SECONDS - start)) s)"
  else
    echo "FAILED ($((SECONDS - start)) s)"
    echo "---- the end of $logs/$name.log"
    tail -n 60 "$logs/$name.log"
    echo "---- $passed passed, 1 failed (stage $name; whole output in $logs/$name.log)"
    exit 1
  fi
}

# check NAME WHAT COMMAND...: a stage that counts as one passed check.
check() {
  stage "$@"
  passed=$((passed + 1))
}

# suite PRESET: a ctest suite; counts its passed and skipped tests.
suite() {
  local preset=$1
  stage "$preset-tests" "ctest --preset $preset" ctest --preset "$preset" -j"$jobs"
  local log="$logs/$preset-tests.log" ran skips
  ran=$(grep -cE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$' "$log" || true)
  skips=$(grep -cE '\*\*\*Skipped +[0-9.]+ sec$' "$log" || true)
  passed=$((passed + ran))
  skipped=$((skipped + skips))
  echo "                       $ran passed, $skips skipped"
}

stage install-deps "the Debian packages the build and the tests need" bash tools/install-deps.sh

# Format check first: it is the cheapest failure.
files=$(git ls-files '*.cpp' '*.h' 2>/dev/null || find app db sync tools tests bench -name '*.cpp' -o -name '*.h')
# shellcheck disable=SC2086 # one word per file
check format "clang-format" clang-format --dry-run --Werror $files
# The layers' direction (app -> sync -> db), and that the check itself catches a violation.
check layers "the layers' direction" bash -c 'bash tools/check-layers.sh --self-test && bash tools/check-layers.sh'

# Windows x64 build (static .exe), used by the Wine tests.
stage windows-build "the Windows build" bash -c \
  "cmake --preset windows && cmake --build --preset windows -j$jobs"
windows_exe="$PWD/build/windows/Ortanvel.exe"

stage ci-build "the ci build" bash -c \
  "cmake --preset ci -DORTANVEL_WINDOWS_EXE='$windows_exe' && cmake --build --preset ci -j$jobs"
suite ci

# The Linux suite again under AddressSanitizer and UBSan (the Wine tests need the .exe: skipped).
stage asan-build "the asan build" bash -c "cmake --preset asan && cmake --build --preset asan -j$jobs"
suite asan

# The Debian package and the Windows zip, built and checked (installed, run, upgraded, purged).
stage packages-build "the Debian package and the Windows zip" bash tools/build-packages.sh
check packages-test "the packages installed, run, upgraded and purged" \
  bash tools/test-packages.sh "$PWD/build/ci/ortanvel-standin"

# The fuzz targets, each for 60 seconds from its seed corpus, side by side.
check fuzz "the fuzz targets, 60 s each" bash tools/run-fuzz.sh 60
sed -n 's/^fuzz /                       fuzz /p' "$logs/fuzz.log"

echo "$skipped tests skipped, each saying why in its suite's log"
echo "$passed passed, 0 failed"
