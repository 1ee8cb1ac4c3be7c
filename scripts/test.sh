#!/bin/sh
# test.sh [STAGE...]: builds randecho for every target it claims and runs
# every test, or the named stages alone:
#
#   native        Linux x86-64: unit tests, end-to-end suite, install, a
#                 project that uses randecho through CMake
#   sanitizers    the same under AddressSanitizer and UBSan (clang)
#   valgrind      memcheck on an end-to-end run
#   fuzzers       short libFuzzer runs
#   win64, win32  Windows x86-64 and i686 under Wine (i686: Wine's 32-bit
#                 loader under qemu-i386): unit tests and end-to-end suite
#   arm64         Linux aarch64 under qemu-aarch64: the same
#   packages      .deb, .rpm, .tar.gz, .zip: contents, lintian, reproducible
#
# The closing summary counts the tests of each stage (run, passed, failed,
# skipped, with the reason of each skip) and the script fails if any test
# failed or a stage ran no test.  What the stages need and the machine
# lacks is installed first (scripts/setup.sh, as root, on Debian 12).
set -eu
cd "$(dirname "$0")/.."
ALL_STAGES="native sanitizers valgrind fuzzers win64 win32 arm64 packages"
for stage in "$@"; do
  case " $ALL_STAGES " in
    *" $stage "*) ;;
    *) echo "test.sh: no stage '$stage' (stages: $ALL_STAGES)" >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] || set -- $ALL_STAGES
JOBS=$(nproc 2>/dev/null || echo 2)
results=build-results
rm -rf "$results"
mkdir -p "$results"

scripts/setup.sh "$@"

# ctest_stage NAME DIR [CMAKE OPTIONS...]: configure, build, run CTest.
ctest_stage() {
  name=$1 dir=$2; shift 2
  scripts/configure.sh "$dir" -DRANDECHO_BUILD_TESTS=ON "$@" &&
    cmake --build "$dir" -j "$JOBS" >"$results/$name.build.log" 2>&1 ||
    { tail -50 "$results/$name.build.log" 2>/dev/null; return 1; }
  ctest --test-dir "$dir" -j "$JOBS" --no-tests=error --output-on-failure \
    --output-junit "$PWD/$results/$name.xml" >"$results/$name.log" 2>&1 ||
    { grep -E -A40 '\*\*\*(Failed|Timeout)|Errors while' "$results/$name.log"
      return 1; }
}

# command_stage NAME COMMAND...: one test that passes when COMMAND does.
command_stage() {
  name=$1; shift
  "$@" >"$results/$name.log" 2>&1 || { tail -60 "$results/$name.log"; return 1; }
}

# Short texts and long ones, so that every path of the UTF-8 encoder runs:
# unit by unit, eights, ASCII and mixed blocks.
valgrind_run() {
  # Dynamic: valgrind follows the heap of a program that loads libc.
  scripts/configure.sh build-valgrind -DCMAKE_BUILD_TYPE=Release -DRANDECHO_STATIC=OFF \
    -DRANDECHO_BUILD_TESTS=OFF -DRANDECHO_INSTALL=OFF &&
    cmake --build build-valgrind -j "$JOBS" --target randecho >/dev/null
  ascii=$(printf 'k%.0s' $(seq 1000))
  cyrillic=$(printf 'Съешь же ещё этих булок, да выпей чаю. %.0s' $(seq 20))
  TEST_LOOPS=200 TEST_DELAY=0 valgrind -q --error-exitcode=99 \
    --log-file="$results/valgrind.memcheck" \
    --leak-check=full --errors-for-leak-kinds=all \
    --suppressions=tests/valgrind.supp build-valgrind/randecho a "é" "😀" "" \
    "$ascii" "$cyrillic" "日本語 and some more text, 1234" \
    >/dev/null 2>&1 || { cat "$results/valgrind.memcheck"; return 1; }
}

# run_stage NAME KIND ARGS...: times the stage and notes how it ended.
run_stage() {
  name=$1 kind=$2; shift 2
  printf '=== %s\n' "$name"
  start=$(date +%s)
  if "$kind" "$name" "$@"; then status=ok; else status=FAILED; fi
  echo "$name $kind $status $(( $(date +%s) - start ))" >>"$results/stages"
}

for stage in "$@"; do
  case $stage in
    native) run_stage native ctest_stage build -DCMAKE_BUILD_TYPE=Release ;;
    sanitizers) run_stage sanitizers ctest_stage build-asan \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
      -DCMAKE_CXX_COMPILER=clang++ -DRANDECHO_SANITIZE=ON ;;
    valgrind) run_stage valgrind command_stage valgrind_run ;;
    fuzzers) run_stage fuzzers command_stage scripts/fuzz.sh 12 ;;
    win64) run_stage win64 ctest_stage build-win64 \
      -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x86_64.cmake ;;
    win32) run_stage win32 ctest_stage build-win32 \
      -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake ;;
    arm64) run_stage arm64 ctest_stage build-arm64 \
      -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake ;;
    packages) run_stage packages command_stage tests/package_test.sh ;;
  esac
done

exec python3 scripts/summarize.py "$results"
