#!/bin/sh
# install_test.sh BUILD_DIR SOURCE_DIR: installs into an empty prefix and
# runs the installed programs; builds the .deb and runs what it unpacks to;
# the gzipped manual pages render without a warning.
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

# check_plan PLAN: the plan of a seeded run of the randecho beside it is
# that run, byte for byte.
check_plan() {
  randecho=$(dirname "$1")/randecho
  TEST_SEED=99 TEST_LOOPS=20 TEST_DELAY=0 "$1" --stdout "$work/planned" \
    hello "" >/dev/null || fail "$1 exited with $?"
  TEST_SEED=99 TEST_LOOPS=20 TEST_DELAY=0 "$randecho" hello "" \
    >"$work/ran" 2>/dev/null
  cmp "$work/planned" "$work/ran" || fail "$randecho wrote other than $1 planned"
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
check_plan "$work/prefix/bin/randecho-plan"
check_man "$work/prefix/share/man/man1/randecho.1.gz"
check_man "$work/prefix/share/man/man1/randecho-plan.1.gz"

(cd "$build" && cpack -G DEB -B "$work/deb" >/dev/null)
dpkg-deb -x "$work"/deb/randecho_*.deb "$work/unpacked"
check_run "$work/unpacked/usr/bin/randecho"
check_plan "$work/unpacked/usr/bin/randecho-plan"
check_man "$work/unpacked/usr/share/man/man1/randecho.1.gz"
check_man "$work/unpacked/usr/share/man/man1/randecho-plan.1.gz"
echo "install_test: ok"
