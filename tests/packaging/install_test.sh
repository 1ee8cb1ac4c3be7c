#!/bin/sh
# install_test.sh BUILD_DIR SOURCE_DIR: installs into an empty prefix and
# runs the installed binary; builds the .deb and runs what it unpacks to;
# the gzipped manual page renders without a warning.
set -eu
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "install_test: $*" >&2; exit 1; }

# check_run BINARY: five lines of its candidates, exit 0.
check_run() {
  TEST_LOOPS=5 TEST_DELAY=0 "$1" hello "" >"$work/out" 2>&1 ||
    fail "$1 exited with $?"
  lines=$(tr -d '\r' <"$work/out" | grep -c -x -e hello -e '' -e "$(realpath "$1")") ||
    true
  [ "$lines" = 5 ] || fail "$1 wrote: $(cat "$work/out")"
}

check_man() {
  [ -f "$1" ] || fail "no manual page at $1"
  warnings=$(gzip -dc "$1" | groff -ww -z -man 2>&1)
  [ -z "$warnings" ] || fail "groff: $warnings"
  ! gzip -dc "$1" | LC_ALL=C grep -n '[^ -~]' ||
    fail "the manual page holds characters that are not ASCII"
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
check_run "$work/prefix/bin/randecho"
check_man "$work/prefix/share/man/man1/randecho.1.gz"

(cd "$build" && cpack -G DEB -B "$work/deb" >/dev/null)
dpkg-deb -x "$work"/deb/randecho_*.deb "$work/unpacked"
check_run "$work/unpacked/usr/bin/randecho"
check_man "$work/unpacked/usr/share/man/man1/randecho.1.gz"
echo "install_test: ok"
