#!/bin/sh
# Builds randecho and runs every test: the native build, the sanitizer
# build, the fuzzers, and both Windows builds (x86-64 under Wine; i686 is
# built and checked but never run, since this kernel runs no 32-bit code).
# Run as root on a fresh Debian machine, it installs what is missing first.
set -eu

cd "$(dirname "$0")/.."
JOBS=$(nproc 2>/dev/null || echo 2)
PACKAGES="cmake g++ libgtest-dev python3 strace time file valgrind groff-base dpkg-dev
  clang libclang-rt-14-dev g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64"

install_missing() {
  missing=""
  for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" ||
      missing="$missing $p"
  done
  [ -z "$missing" ] && return
  if [ "$(id -u)" != 0 ]; then
    echo "test.sh: missing packages:$missing (run as root to install)" >&2
    exit 1
  fi
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    $missing
}

step() { printf '\n=== %s\n' "$*"; }

build() {  # build DIR [cmake options...]
  dir=$1; shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

install_missing

step "native build and tests"
build build -DCMAKE_BUILD_TYPE=Release
ctest --test-dir build --output-on-failure -j "$JOBS"

step "AddressSanitizer + UBSan build and tests"
build build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DRANDECHO_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan --output-on-failure \
  -j "$JOBS"

step "valgrind on an end-to-end run"
TEST_LOOPS=50 TEST_DELAY=0 valgrind -q --error-exitcode=99 --leak-check=full \
  --errors-for-leak-kinds=all --suppressions=tests/valgrind.supp \
  --log-file=build/valgrind.log build/randecho a "é" "😀" "" >/dev/null 2>&1 ||
  { cat build/valgrind.log; exit 1; }

step "fuzzers (short runs)"
scripts/fuzz.sh 12

step "Windows i686: build and check"
build build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake \
  -DBUILD_TESTING=OFF
scripts/check-pe.sh build-win32/randecho.exe "PE32 executable (console) Intel 80386"

step "Windows x86-64: build, check and run under Wine"
build build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x86_64.cmake
scripts/check-pe.sh build-win64/randecho.exe "PE32+ executable (console) x86-64"
export WINEPREFIX="$PWD/build-win64/wineprefix" WINEDEBUG=-all
/usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || true
ctest --test-dir build-win64 --output-on-failure

step "all tests passed"
