#!/bin/sh
# run.sh [RUNS]: builds randecho (release) and the reference programs, then
# measures lines/s, system calls per line, start-up time and peak RSS.
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build >/dev/null
mkdir -p build/bench
cc -O2 -o build/bench/reference bench/reference.c
cc -O2 -o build/bench/minimal bench/minimal.c
exec python3 bench/bench.py --randecho build/randecho \
  --reference build/bench/reference --minimal build/bench/minimal \
  --runs "${1:-7}"
