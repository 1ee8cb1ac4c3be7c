#!/bin/sh
# run-plan.sh [RUNS]: builds randecho and randecho-plan (release) and
# measures the plan of a run against the run (bench/plan.py, RUNS paired
# runs, 7 by default); the figures go to bench/results/plan.md.
set -eu
cd "$(dirname "$0")/.."
scripts/configure.sh build-bench -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS=-g -DCMAKE_CXX_FLAGS=-g \
  -DRANDECHO_BUILD_TESTS=OFF -DRANDECHO_INSTALL=OFF
cmake --build build-bench --target randecho randecho_plan >/dev/null
exec python3 bench/plan.py --randecho build-bench/randecho \
  --plan build-bench/randecho-plan --runs "${1:-7}" \
  --output bench/results/plan.md
