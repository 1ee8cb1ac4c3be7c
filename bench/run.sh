#!/bin/sh
# run.sh [RUNS]: builds randecho (release) and the reference programs, then
# measures lines/s with confidence intervals (RUNS paired runs, 21 by
# default), system calls and instructions per line (in all and by part of
# the code), start-up against a static C program, and peak RSS; writes
# them, with the date, commit and machine, to bench/results/x86-64.md.
set -eu
cd "$(dirname "$0")/.."
# Release, with debug information for callgrind's account by source file.
scripts/configure.sh build-bench -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS=-g -DCMAKE_CXX_FLAGS=-g \
  -DRANDECHO_BUILD_TESTS=OFF -DRANDECHO_INSTALL=OFF
cmake --build build-bench --target randecho >/dev/null
mkdir -p build-bench/bench
cc -O2 -o build-bench/bench/reference bench/reference.c
cc -O2 -static -o build-bench/bench/minimal bench/minimal.c
exec python3 bench/bench.py --randecho build-bench/randecho \
  --reference build-bench/bench/reference --minimal build-bench/bench/minimal \
  --runs "${1:-21}" --output bench/results/x86-64.md
