#!/bin/sh
# run.sh [RUNS]: builds randecho (release) and the reference programs, then
# measures lines/s with confidence intervals (RUNS paired runs, 21 by
# default), system calls and instructions per line, start-up and peak RSS.
set -eu
cd "$(dirname "$0")/.."
scripts/configure.sh build -DCMAKE_BUILD_TYPE=Release -DRANDECHO_BUILD_TESTS=OFF
cmake --build build >/dev/null
mkdir -p build/bench
cc -O2 -o build/bench/reference bench/reference.c
cc -O2 -o build/bench/minimal bench/minimal.c
cc -O2 -shared -fPIC -o build/bench/stub_syscalls.so bench/stub_syscalls.c
exec python3 bench/bench.py --randecho build/randecho \
  --reference build/bench/reference --minimal build/bench/minimal \
  --stub build/bench/stub_syscalls.so --runs "${1:-21}"
