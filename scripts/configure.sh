#!/bin/sh
# configure.sh DIR [CMAKE OPTIONS...]: configures the build tree DIR from
# this source tree, quietly.  A toolchain file is given only to a new tree
# (CMake warns that it is unused otherwise).  Fails, showing CMake's output,
# on an error or on any CMake warning.
set -eu
cd "$(dirname "$0")/.."
dir=$1; shift
if [ -f "$dir/CMakeCache.txt" ]; then
  set -- $(printf '%s\n' "$@" | grep -v '^-DCMAKE_TOOLCHAIN_FILE=')
fi
mkdir -p "$dir"
log=$dir/configure.log
if ! cmake -S . -B "$dir" "$@" >"$log" 2>&1 || grep -q "CMake Warning" "$log"
then
  cat "$log" >&2
  exit 1
fi
