#!/bin/sh
# setup.sh [STAGE...]: installs what the named stages of scripts/test.sh
# need (all of them without names) on Debian 12, as root, and readies Wine
# for the Windows stages.  Installs nothing and changes no system setting
# when nothing is missing; otherwise it says what it installs and why.
#
# qemu-user comes from bookworm-backports (10.x): bookworm's own 7.2 takes
# about 40 s of CPU to start each 32-bit Wine process.  wine32 is i386.
#
# setup.sh --needs STAGE prints the packages that STAGE needs beyond the
# base ones, one a line (from bookworm-backports: marked so), and changes
# nothing; the README's table of stages is held to it.
set -eu
cd "$(dirname "$0")/.."
needs_only=no
if [ "${1:-}" = --needs ]; then
  needs_only=yes
  shift
fi
[ $# -gt 0 ] || set -- native sanitizers valgrind fuzzers win64 win32 arm64 packages

BASE="cmake g++ gzip ninja-build python3 file"
# ccache: the compiles of a stage's tree are kept for the next clone's
# (scripts/configure.sh, which uses it where it is installed).  The stages
# that build tests or packages install it; valgrind, which builds one
# program, does not.
CACHE=ccache
# nodejs: the harness in another language that compares runs with their
# plans (tests/e2e/plan_client.js), in every stage that runs the suites.
TESTS="libgtest-dev googletest $CACHE strace time groff-base dpkg-dev nodejs"
CROSS_TESTS="googletest $CACHE nodejs"
packages=$BASE
backports=""
i386=no
wine=no
for stage in "$@"; do
  case $stage in
    native) packages="$packages $TESTS" ;;
    sanitizers) packages="$packages $TESTS clang libclang-rt-14-dev" ;;
    valgrind) packages="$packages valgrind" ;;
    fuzzers) packages="$packages $CACHE clang libclang-rt-14-dev" ;;
    win64) packages="$packages $CROSS_TESTS g++-mingw-w64-x86-64 wine64 tmux"
           wine=yes ;;
    # gcc-mingw-w64-x86-64: the tests' 64-bit pipe harness.
    win32) packages="$packages $CROSS_TESTS g++-mingw-w64-i686 gcc-mingw-w64-x86-64
                wine64 wine32:i386 tmux"
           backports="qemu-user" i386=yes wine=yes ;;
    arm64) packages="$packages $CROSS_TESTS g++-aarch64-linux-gnu libc6-dev-arm64-cross"
           backports="qemu-user" ;;
    packages) packages="$packages $CACHE dpkg-dev groff-base lintian rpm cpio unzip icoutils
                g++-mingw-w64-i686 g++-mingw-w64-x86-64" ;;
    *) echo "setup.sh: no stage '$stage'" >&2; exit 2 ;;
  esac
done

if [ $needs_only = yes ]; then
  printf '%s\n' $packages | grep -vxF "$(printf '%s\n' $BASE)" | sort -u
  for p in $backports; do echo "$p (bookworm-backports)"; done
  exit 0
fi

SCRIPT=setup.sh
. scripts/step.sh
fail() { echo "setup.sh: $*" >&2; exit 1; }

missing() {  # the packages of $@ that are not installed
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" ||
      printf ' %s' "$p"
  done
}

qemu_too_old() {
  [ -n "$backports" ] || return 1
  version=$(dpkg-query -W -f='${Version}' qemu-user 2>/dev/null) || return 0
  dpkg --compare-versions "$version" lt 1:8
}

# The backports suite beside the machine's Debian source, same mirror.
add_backports() {
  apt-cache policy 2>/dev/null | grep -q 'bookworm-backports' && return
  echo "setup.sh: adding the bookworm-backports suite to apt's sources"
  mirror=$(grep -hos 'https\?://[^ ]*/debian/\?$' /etc/apt/sources.list.d/*.sources \
             /etc/apt/sources.list 2>/dev/null | head -1)
  [ -n "$mirror" ] || mirror=http://deb.debian.org/debian
  step "add bookworm-backports to apt's sources" write_backports_source "${mirror%/}"
}

write_backports_source() {
  cat >/etc/apt/sources.list.d/randecho-backports.sources <<SOURCES
Types: deb
URIs: $1
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
}

install_packages() {
  need=$(missing $(printf '%s\n' $packages | sort -u))
  if [ -z "$need" ] && ! qemu_too_old; then
    return
  fi
  [ "$(id -u)" = 0 ] ||
    fail "the stages '$*' need:$need${backports:+ $backports (>= 8)}; run as root to install"
  echo "setup.sh: the stages '$*' need:$need${backports:+ $backports from bookworm-backports};" \
       "installing them (a few minutes)"
  if [ $i386 = yes ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "setup.sh: adding the i386 architecture, for Wine's 32-bit loader"
    step "add the i386 architecture" dpkg --add-architecture i386
  fi
  [ -z "$backports" ] || add_backports
  eval "$(apt-config shell lists Dir::State::Lists/d)"
  step "wait until no other process holds apt's lists" \
    wait_for_lock "${lists}lock"
  step "update apt's lists" apt-get update -q
  export DEBIAN_FRONTEND=noninteractive
  [ -z "$need" ] || step "install the packages" apt-get install $APT_INSTALL $need
  if qemu_too_old; then
    step "install $backports from bookworm-backports" \
      apt-get install $APT_INSTALL -t bookworm-backports $backports
  fi
}

# On a machine that has just started, an unattended upgrade may hold apt's
# locks for minutes: apt-get install waits for dpkg's (DPkg::Lock::Timeout,
# in seconds), and wait_for_lock for the lock of apt's lists, which apt-get
# update does not wait for.
LOCK_WAIT=600
APT_INSTALL="-y -q --no-install-recommends -o DPkg::Lock::Timeout=$LOCK_WAIT"

# wait_for_lock FILE: waits until no process holds the lock FILE, at most
# LOCK_WAIT seconds.
wait_for_lock() {
  timeout "$LOCK_WAIT" python3 -c '
import fcntl, sys
with open(sys.argv[1], "a") as lock:
    fcntl.lockf(lock, fcntl.LOCK_EX)' "$1"
}

install_packages "$@"
if [ $wine = yes ]; then
  I386=$i386 scripts/wine-setup.sh
fi
