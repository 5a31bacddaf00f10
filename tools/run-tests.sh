#!/usr/bin/env bash
# Builds everything and runs the whole test suite; exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh

jobs=$(nproc)
# Format check first: it is the cheapest failure.
files=$(git ls-files '*.cpp' '*.h' 2>/dev/null || find app db sync tools tests bench -name '*.cpp' -o -name '*.h')
clang-format --dry-run --Werror $files
# The layers' direction (app -> sync -> db), and that the check itself catches a violation.
bash tools/check-layers.sh --self-test
bash tools/check-layers.sh

# Windows x64 build (static .exe), used by the Wine tests.
cmake --preset windows >/dev/null
cmake --build --preset windows -j"$jobs"
windows_exe="$PWD/build/windows/Ortanvel.exe"

cmake --preset ci -DORTANVEL_WINDOWS_EXE="$windows_exe" >/dev/null
cmake --build --preset ci -j"$jobs"
ctest --preset ci -j"$jobs"

# The Linux suite again under AddressSanitizer and UBSan (the Wine tests need the .exe: skipped).
cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs"
ctest --preset asan -j"$jobs"

# The Debian package and the Windows zip, built and checked (installed, run, upgraded, purged).
bash tools/build-packages.sh
bash tools/test-packages.sh "$PWD/build/ci/ortanvel-standin"

# The fuzz targets, each for 60 seconds from its seed corpus, side by side.
bash tools/run-fuzz.sh 60
