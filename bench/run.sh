#!/bin/sh
# run.sh [RUNS]: builds randecho (release) and the reference programs, then
# measures lines/s with confidence intervals (RUNS paired runs, 21 by
# default), system calls and instructions per line, start-up and peak RSS.
set -eu
cd "$(dirname "$0")/.."
scripts/configure.sh build-bench -DCMAKE_BUILD_TYPE=Release -DRANDECHO_BUILD_TESTS=OFF -DRANDECHO_INSTALL=OFF
cmake --build build-bench --target randecho >/dev/null
mkdir -p build-bench/bench
cc -O2 -o build-bench/bench/reference bench/reference.c
cc -O2 -static -o build-bench/bench/minimal bench/minimal.c
exec python3 bench/bench.py --randecho build-bench/randecho \
  --reference build-bench/bench/reference --minimal build-bench/bench/minimal \
  --runs "${1:-21}"
