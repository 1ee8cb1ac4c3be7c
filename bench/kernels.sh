#!/bin/sh
# kernels.sh [KERNEL [POOL]]: the instructions that each UTF-8 kernel
# (or KERNEL) takes for a line of each pool (or POOL): sizing and encoding
# 1 KiB of one kind of text, counted by callgrind over 100 lines less none
# (utf8/kernel_count.cc).  Counts repeat exactly for one build, whatever
# else the machine does; a pool takes about a second.  doc/HACKING.md
# holds the budget they are held to.
set -eu
cd "$(dirname "$0")/.."
scripts/configure.sh build-bench -DCMAKE_BUILD_TYPE=Release \
  -DRANDECHO_BUILD_TESTS=OFF -DRANDECHO_INSTALL=OFF >/dev/null
cmake --build build-bench --target kernel_count >/dev/null
program=build-bench/kernel_count
lines=100

# The names kernel_count lists in its usage, after "kernels:" or "pools:".
listed() { "$program" 2>&1 | sed -n "s/^$1: //p"; }
kernels=${1:-$(listed kernels)}
pools=${2:-$(listed pools)}

# instructions KERNEL POOL LINES: callgrind's total for one run.
instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null \
    "$program" "$1" "$2" "$3" 2>&1 >/dev/null |
    sed -n 's/.*Collected : *//p'
}

echo "| kernel | pool | units | bytes | instructions a line | a byte |"
echo "|---|---|---|---|---|---|"
for kernel in $kernels; do
  if ! "$program" "$kernel" ascii 0 >/dev/null 2>&1; then
    echo "| $kernel | skipped: $("$program" "$kernel" ascii 0 2>&1 | head -1) |"
    continue
  fi
  for pool in $pools; do
    size=$("$program" "$kernel" "$pool" 0)  # "N units, M bytes"
    units=${size%% units*}
    bytes=${size#*, }; bytes=${bytes% bytes}
    none=$(instructions "$kernel" "$pool" 0)
    some=$(instructions "$kernel" "$pool" "$lines")
    echo "$kernel $pool $units $bytes $none $some $lines" | awk '{
      line = ($6 - $5) / $7
      printf "| %s | %s | %d | %d | %d | %.2f |\n", $1, $2, $3, $4, line, line / $4 }'
  done
done
