#!/bin/sh
# kernels.sh [--arm64] [KERNEL [POOL]]: the instructions that each UTF-8
# kernel (or KERNEL) takes for a line of each pool (or POOL): sizing and
# encoding 1 KiB of one kind of text (utf8/kernel_count.cc), a run of
# LINES lines less a run of none.  Counts repeat exactly for one build,
# whatever else the machine does.  doc/HACKING.md holds the budget they
# are held to.
#
# On this machine callgrind counts 100 lines, a second or two a pool.
# With --arm64, an aarch64 build (the NEON and portable kernels) runs under
# QEMU, which logs each instruction it executes (as bench/qemu_count.py
# does): 10 lines, whose log runs to tens of megabytes.
set -eu
cd "$(dirname "$0")/.."
arm64=
if [ "${1:-}" = --arm64 ]; then
  arm64=1
  shift
fi
kernel=${1:-}
pool=${2:-}
if [ -n "$arm64" ]; then
  tree=build-bench-arm64
  toolchain=-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake
  emulator="qemu-aarch64 -L /usr/aarch64-linux-gnu"
  lines=10
else
  tree=build-bench
  toolchain=
  emulator=
  lines=100
fi
scripts/configure.sh "$tree" -DCMAKE_BUILD_TYPE=Release \
  -DRANDECHO_BUILD_TESTS=OFF -DRANDECHO_INSTALL=OFF $toolchain >/dev/null
cmake --build "$tree" --target randecho_kernel_count >/dev/null
program=$tree/randecho_kernel_count

# count KERNEL POOL LINES: the program's instructions for one run.
count() {
  if [ -n "$emulator" ]; then
    log=$(mktemp)
    $emulator -one-insn-per-tb -d nochain,exec -D "$log" \
      "$program" "$1" "$2" "$3" >/dev/null
    grep -c '^Trace' "$log"
    rm -f "$log"
  else
    valgrind --tool=callgrind --callgrind-out-file=/dev/null \
      "$program" "$1" "$2" "$3" 2>&1 >/dev/null |
      sed -n 's/.*Collected : *//p'
  fi
}

# The names randecho_kernel_count lists in its usage, after "kernels:" or
# "pools:".
listed() { $emulator "$program" 2>&1 | sed -n "s/^$1: //p"; }
kernels=${kernel:-$(listed kernels)}
pools=${pool:-$(listed pools)}

echo "| kernel | pool | units | bytes | instructions a line | a byte |"
echo "|---|---|---|---|---|---|"
for kernel in $kernels; do
  if ! $emulator "$program" "$kernel" ascii 0 >/dev/null 2>&1; then
    echo "| $kernel | skipped: $($emulator "$program" "$kernel" ascii 0 2>&1 |
      head -1) |"
    continue
  fi
  for pool in $pools; do
    size=$($emulator "$program" "$kernel" "$pool" 0)  # "N units, M bytes"
    units=${size%% units*}
    bytes=${size#*, }; bytes=${bytes% bytes}
    none=$(count "$kernel" "$pool" 0)
    some=$(count "$kernel" "$pool" "$lines")
    echo "$kernel $pool $units $bytes $none $some $lines" | awk '{
      line = ($6 - $5) / $7
      printf "| %s | %s | %d | %d | %d | %.2f |\n", $1, $2, $3, $4, line, line / $4 }'
  done
done
