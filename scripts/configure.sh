#!/bin/sh
# configure.sh DIR [CMAKE OPTIONS...]: configures the build tree DIR from
# this source tree, quietly, to compile through ccache where it is
# installed (CCACHE_DISABLE=1 turns the cache off at build time).  A
# toolchain file is given only to a new tree (CMake warns that it is unused
# otherwise).  Fails, showing CMake's output, on an error or on any CMake
# warning.
set -eu
cd "$(dirname "$0")/.."
dir=$1; shift
if [ -f "$dir/CMakeCache.txt" ]; then
  set -- $(printf '%s\n' "$@" | grep -v '^-DCMAKE_TOOLCHAIN_FILE=')
fi
mkdir -p "$dir"
log=$dir/configure.log
launcher=$(command -v ccache || true)
if ! cmake -S . -B "$dir" -DCMAKE_C_COMPILER_LAUNCHER="$launcher" \
       -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" "$@" >"$log" 2>&1 ||
   grep -q "CMake Warning" "$log"
then
  cat "$log" >&2
  exit 1
fi
