#!/usr/bin/env bash
# Builds the packages into build/packages: the Debian package from a release build without the
# tests (build/package), and the Windows zip from the Windows build (build/windows).
# Usage: tools/build-packages.sh [deb|zip]...   (both when no argument is given)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
out="$PWD/build/packages"
mkdir -p "$out"
targets=("$@")
((${#targets[@]})) || targets=(deb zip)

build_deb() {
  # Debian's hardening flags (PIE, RELRO and BIND_NOW, fortify, stack protector) on top of the
  # release preset.
  local cppflags cflags cxxflags ldflags
  flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
  cppflags="$(flags CPPFLAGS)"
  cflags="$cppflags $(flags CFLAGS)"
  cxxflags="$cppflags $(flags CXXFLAGS)"
  ldflags="$(flags LDFLAGS)"
  cmake --preset release -B build/package -DORTANVEL_TESTS=OFF -DORTANVEL_PACKAGE=ON \
    -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
    >/dev/null
  cmake --build build/package -j"$jobs"
  rm -f "$out"/ortanvel_*.deb
  (cd build/package && cpack -G DEB -B "$out" >/dev/null)
  rm -rf "$out/_CPack_Packages"
  ls "$out"/ortanvel_*.deb
}

build_zip() {
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j"$jobs"
  rm -f "$out"/ortanvel-*-windows-x64.zip
  (cd build/windows && cpack -G ZIP -B "$out" >/dev/null)
  rm -rf "$out/_CPack_Packages"
  ls "$out"/ortanvel-*-windows-x64.zip
}

for target in "${targets[@]}"; do
  case "$target" in
    deb) build_deb ;;
    zip) build_zip ;;
    *)
      echo "usage: $0 [deb|zip]..." >&2
      exit 2
      ;;
  esac
done
