#!/bin/sh
# run-arm64.sh: cross-builds randecho for aarch64 (release) and the
# reference program, then counts the instructions a line of each under
# QEMU (bench/qemu_count.py, with where randecho's go) and writes them,
# with the date, commit and machine, to bench/results/aarch64.md.
set -eu
cd "$(dirname "$0")/.."
scripts/configure.sh build-bench-arm64 -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake \
  -DRANDECHO_BUILD_TESTS=OFF -DRANDECHO_INSTALL=OFF
cmake --build build-bench-arm64 --target randecho >/dev/null
mkdir -p build-bench-arm64/bench
aarch64-linux-gnu-gcc -O2 -o build-bench-arm64/bench/reference bench/reference.c
exec python3 bench/qemu_count.py build-bench-arm64/randecho \
  build-bench-arm64/bench/reference --by-part --output bench/results/aarch64.md
