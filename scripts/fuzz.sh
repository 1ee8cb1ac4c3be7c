#!/bin/sh
# fuzz.sh [SECONDS]: builds the libFuzzer targets with clang and runs each
# for SECONDS (default 60); a finding stops the script and leaves its input
# in build-fuzz/.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/configure.sh build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DRANDECHO_FUZZ=ON \
  -DRANDECHO_BUILD_TESTS=OFF
cmake --build build-fuzz -j "$(nproc 2>/dev/null || echo 2)"
for target in fuzz_utf8_encode fuzz_utf8_roundtrip fuzz_wide_to_int \
              fuzz_same_text; do
  echo "fuzz.sh: $target for ${seconds}s"
  log=build-fuzz/$target.log
  case $target in
    fuzz_utf8_*) dict=-dict=$PWD/tests/fuzz/utf8.dict ;;
    *) dict= ;;
  esac
  if ! (cd build-fuzz && "./tests/fuzz/$target" -max_total_time="$seconds" \
        -max_len=4096 $dict) >"$log" 2>&1; then
    tail -40 "$log"
    exit 1
  fi
  tail -1 "$log"
done
