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
# Two lanes run at once: the stages that run on the host's processor
# (native, sanitizers, valgrind, fuzzers, then packages) and the emulated
# ones (win64, win32, arm64), which spend much of their time waiting on
# Wine and QEMU.  What the stages need and the machine lacks is installed
# first (scripts/setup.sh, as root, on Debian 12): the host lane's
# packages before it starts, the rest while it runs.  A stage whose setup
# failed fails, its log the setup's output; the others run.
#
# Each stage's logs go to build-results/ (emptied first): NAME.build.log,
# NAME.log and, for a CTest stage, NAME.xml; the setup's, to
# setup.host.log and setup.log.  The closing summary shows
# every failure whole (scripts/summarize.py), counts the tests of each
# stage (run, passed, failed, skipped, with the reason of each skip), says
# its time and the processor time of its processes (Wine's server, shared
# by the Windows stages, is not among them), and fails if any test failed
# or a stage ran no test.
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
# Tests at once in a stage: one more than the processors, since many of
# them wait (for a pause, a signal's tick, an emulator's start).
TEST_JOBS=$((JOBS + 1))
results=build-results
rm -rf "$results"
mkdir -p "$results"

# The interpreter behind python3, which may be a launcher (pyenv's shim):
# CMake then looks no further.
PYTHON=$(python3 -c 'import sys; print(sys.executable)')

# The stages' trees compile through ccache once setup.sh has installed it
# (scripts/configure.sh): a fresh clone on a machine that has run the
# tests before builds from the cache.  Paths under the checkout are taken
# relative to it, so that two clones share the cache.  An object with
# debug information (the sanitizers', the fuzzers', the consumer
# project's) is keyed on the
# directory it was compiled in too, unless that information names the
# checkout "." instead (the flags that CMake reads when it makes a tree).
CCACHE_BASEDIR=$PWD
export CCACHE_BASEDIR
case $PWD in
  *[[:space:]]*) ;;  # a flag of CFLAGS cannot hold a space
  *) CFLAGS="${CFLAGS:+$CFLAGS }-fdebug-prefix-map=$PWD=."
     CXXFLAGS="${CXXFLAGS:+$CXXFLAGS }-fdebug-prefix-map=$PWD=."
     export CFLAGS CXXFLAGS ;;
esac

# ctest_stage NAME DIR [CMAKE OPTIONS...]: configure, build, run CTest.
ctest_stage() {
  name=$1 dir=$2; shift 2
  scripts/configure.sh "$dir" -DRANDECHO_BUILD_TESTS=ON \
    -DPython3_EXECUTABLE="$PYTHON" "$@" \
    >"$results/$name.build.log" 2>&1 &&
    cmake --build "$dir" -j "$JOBS" >>"$results/$name.build.log" 2>&1 &&
    ctest --test-dir "$dir" -j "$TEST_JOBS" --no-tests=error --output-on-failure \
      --output-junit "$PWD/$results/$name.xml" >"$results/$name.log" 2>&1
}

# command_stage NAME COMMAND...: one test that passes when COMMAND does.
command_stage() {
  name=$1; shift
  "$@" >"$results/$name.log" 2>&1
}

# Short texts and long ones, so that every line of the UTF-8 encoder's
# kernel (the one the processor picks: AVX2 on most x86-64 machines) and of
# its unit-by-unit code runs but what no line of randecho reaches (a buffer
# too small, a setting's name longer than 64 units): unit by unit, ASCII
# blocks, pairs of one- and two-byte units, emoji between spaces, three
# bytes a unit alone and with ASCII or emoji among them, a surrogate pair
# across two pairs of blocks, bytes that are not UTF-8 (among them an
# encoded surrogate) between blocks, and 1 to 29 units after the last pair
# of blocks.  (Checked with a --coverage build and gcov.)
valgrind_run() {
  # Dynamic: valgrind follows the heap of a program that loads libc.
  { scripts/configure.sh build-valgrind -DCMAKE_BUILD_TYPE=Release -DRANDECHO_STATIC=OFF \
      -DRANDECHO_BUILD_TESTS=OFF -DRANDECHO_INSTALL=OFF &&
    cmake --build build-valgrind -j "$JOBS" --target randecho; } \
    >"$results/valgrind.build.log" 2>&1 || { cat "$results/valgrind.build.log"; return 1; }
  ascii=$(printf 'k%.0s' $(seq 1000))
  cyrillic=$(printf 'Съешь же ещё этих булок, да выпей чаю. %.0s' $(seq 20))
  emoji=$(printf '😀 😃 😄 😁 😆 😅 🤣 😂 🙂 🙃 %.0s' $(seq 8))
  japanese=$(printf '吾輩は猫である。名前はまだ無い。%.0s' $(seq 11))吾輩は猫である。名前はまだ
  japanese_emoji=$(printf '吾輩は猫である😀名前はまだ無い😃%.0s' $(seq 10))
  not_utf8=$(printf 'Съешь же ещё \377 этих булок, \355\240\200 да выпей чаю. %.0s' $(seq 4))
  pair_across=$(printf '日%.0s' $(seq 31))😀$(printf '本%.0s' $(seq 40))
  pair_of_blocks=$(printf 'Ж%.0s' $(seq 32))
  TEST_LOOPS=200 TEST_DELAY=0 valgrind -q --error-exitcode=99 \
    --log-file="$results/valgrind.memcheck" \
    --leak-check=full --errors-for-leak-kinds=all \
    --suppressions=tests/valgrind.supp build-valgrind/randecho a "é" "😀" "日本語" "" \
    "$ascii" "$cyrillic" "日本語 and some more text, 1234" "$emoji" "$japanese" \
    "$japanese_emoji" "$not_utf8" "$pair_across" "${pair_of_blocks}ж" \
    "${pair_of_blocks}жжж" \
    >/dev/null 2>&1 || { cat "$results/valgrind.memcheck"; return 1; }
}

# run_stage NAME: runs the stage, timed, and notes how it ended.
run_stage() {
  name=$1
  echo "=== $name started"
  start=$(date +%s)
  # Every new tree (the stage's, and those its tests make) builds through
  # Ninja once setup.sh has installed it: the Makefiles that CMake writes
  # otherwise start CMake again for each object and target.
  if command -v ninja >/dev/null; then
    CMAKE_GENERATOR=Ninja
    export CMAKE_GENERATOR
  fi
  case $name in
    native) kind=ctest_stage; set -- build -DCMAKE_BUILD_TYPE=Release ;;
    sanitizers) kind=ctest_stage; set -- build-asan \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
      -DCMAKE_CXX_COMPILER=clang++ -DRANDECHO_SANITIZE=ON ;;
    valgrind) kind=command_stage; set -- valgrind_run ;;
    fuzzers) kind=command_stage; set -- scripts/fuzz.sh 12 ;;
    win64) kind=ctest_stage; set -- build-win64 \
      -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x86_64.cmake ;;
    win32) kind=ctest_stage; set -- build-win32 \
      -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake ;;
    arm64) kind=ctest_stage; set -- build-arm64 \
      -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake ;;
    packages) kind=command_stage; set -- tests/packaging/package_test.sh ;;
  esac
  # In a subshell of its own, whose children's processor time `times`
  # gives on its second line.
  if ("$kind" "$name" "$@" && times >"$results/$name.times" ||
      { times >"$results/$name.times"; false; }); then
    status=ok
  else
    status=FAILED
  fi
  seconds=$(( $(date +%s) - start ))
  # "1m2.5s 0m3.1s": user and system time.
  cpu=$(sed -n '2s/[ms]/ /gp' "$results/$name.times" |
        awk '{ printf "%.0f", ($1 + $3) * 60 + $2 + $4 }')
  echo "$name $kind $status $seconds $cpu" >>"$results/stages"
  echo "=== $name $status ($seconds s, $cpu s of processor time)"
}

# run_lane STAGE...: the stages one after another.
run_lane() {
  for stage in "$@"; do run_stage "$stage"; done
}

# ready LOG STAGE...: installs what the stages need and readies Wine
# (scripts/setup.sh), its output into LOG: for all of them at once, and
# when that fails, for each stage alone, so that a stage fails only for
# what it needs (and a step that failed for a moment is tried again).
# Prints the stages that are ready; records each other one as failed, the
# output of its own setup as its log.
ready() {
  log=$1; shift
  if scripts/setup.sh "$@" >"$log" 2>&1; then
    echo "$@"
    return
  fi
  if [ $# -eq 1 ]; then
    unready "$1" "$log" "$log"
    return
  fi
  echo "test.sh: the setup of '$*' failed; setting up each stage alone" >>"$log"
  for stage in "$@"; do
    if scripts/setup.sh "$stage" >"$results/$stage.setup.log" 2>&1; then
      printf '%s ' "$stage"
    else
      unready "$stage" "$results/$stage.setup.log" "$log"
    fi
    cat "$results/$stage.setup.log" >>"$log"
    rm "$results/$stage.setup.log"
  done
}

# unready STAGE OUTPUT LOG: records STAGE as failed, the output of its
# setup as its log, naming the whole LOG.
unready() {
  { cat "$2"; echo "test.sh: (the whole log of the setup: $3)"; } >"$results/$1.log"
  echo "$1 setup FAILED 0" >>"$results/stages"
}

# The requested stages by lane: HOST first, then PACKAGES, which needs the
# cross compilers; EMULATED beside them.
pick() { for s in $1; do case " $STAGES " in *" $s "*) printf '%s ' "$s" ;; esac; done; }
STAGES=" $* "
HOST=$(pick "native sanitizers valgrind fuzzers")
PACKAGES=$(pick "packages")
EMULATED=$(pick "win64 win32 arm64")

if [ -n "$HOST" ]; then
  HOST=$(ready "$results/setup.host.log" $HOST)
  cat "$results/setup.host.log"
fi
run_lane $HOST &
host_pid=$!
emulated_pid=
if [ -n "$EMULATED$PACKAGES" ]; then
  # The emulated lane's packages and Wine, while the host lane runs.
  READY=" $(ready "$results/setup.log" $EMULATED $PACKAGES) "
  cat "$results/setup.log"
  STAGES=$READY
  EMULATED=$(pick "$EMULATED")
  PACKAGES=$(pick "$PACKAGES")
  run_lane $EMULATED &
  emulated_pid=$!
fi
wait "$host_pid"
run_lane $PACKAGES
[ -z "$emulated_pid" ] || { echo "=== waiting for the emulated lane"; wait "$emulated_pid"; }

exec python3 scripts/summarize.py "$results" $ALL_STAGES
