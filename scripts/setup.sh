#!/bin/sh
# setup.sh: installs what scripts/test.sh needs on Debian 12 (as root) and
# readies Wine.  Quiet when nothing is missing.
#
# qemu-user comes from bookworm-backports (10.x): bookworm's own 7.2 takes
# about 40 s of CPU to start each 32-bit Wine process.  wine32 is i386.
set -eu
cd "$(dirname "$0")/.."

PACKAGES="cmake g++ libgtest-dev googletest python3 strace time file valgrind
  groff-base dpkg-dev clang libclang-rt-14-dev lintian rpm cpio unzip icoutils tmux
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64 wine32:i386
  g++-aarch64-linux-gnu libc6-dev-arm64-cross"
BACKPORTS="qemu-user"

fail() { echo "setup.sh: $*" >&2; exit 1; }

missing() {  # the packages of $@ that are not installed
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" ||
      printf ' %s' "$p"
  done
}

qemu_too_old() {
  version=$(dpkg-query -W -f='${Version}' qemu-user 2>/dev/null) || return 0
  dpkg --compare-versions "$version" lt 1:8
}

# The backports suite beside the machine's Debian source, same mirror.
add_backports() {
  apt-cache policy 2>/dev/null | grep -q 'bookworm-backports' && return
  mirror=$(grep -hos 'https\?://[^ ]*/debian/\?$' /etc/apt/sources.list.d/*.sources \
             /etc/apt/sources.list 2>/dev/null | head -1)
  [ -n "$mirror" ] || mirror=http://deb.debian.org/debian
  mirror=${mirror%/}
  cat >/etc/apt/sources.list.d/randecho-backports.sources <<SOURCES
Types: deb
URIs: $mirror
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
}

install_packages() {
  need=$(missing $PACKAGES)
  if [ -z "$need" ] && ! qemu_too_old; then
    return
  fi
  [ "$(id -u)" = 0 ] ||
    fail "missing packages:$need${need:+ }(qemu-user >= 8); run as root to install"
  dpkg --print-foreign-architectures | grep -qx i386 ||
    dpkg --add-architecture i386
  add_backports
  apt-get update -q >/dev/null
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -q --no-install-recommends $PACKAGES >/dev/null
  apt-get install -y -q --no-install-recommends -t bookworm-backports \
    $BACKPORTS >/dev/null
}

install_packages
scripts/wine-setup.sh
