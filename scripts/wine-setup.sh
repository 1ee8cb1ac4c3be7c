#!/bin/sh
# wine-setup.sh: makes this machine run both Windows builds under Wine, as
# scripts/wine.sh does.  Quiet when nothing is missing, and idempotent for
# one prefix: the stamp of the qemu-i386 it registered is kept in the
# prefix, so with another prefix (another XDG_CACHE_HOME) it registers
# qemu-i386 again, for the whole machine.
#
# - binfmt_misc hands every i386 ELF program to qemu-i386.  Wine starts its
#   32-bit loader with exec, so only the kernel can put it under QEMU.
#   Registered again when qemu-i386 changes (flag F keeps the old binary
#   open).
# - A 64-bit prefix: Wine's services run natively, only the 32-bit program
#   is emulated.
# - wineserver stays up (-p) and the prefix is warmed once with all three
#   standard streams on /dev/null; otherwise the services that the first
#   program starts inherit its stderr and hold it open for seconds after
#   the program ends.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
: "${WINEPREFIX:=${XDG_CACHE_HOME:-$HOME/.cache}/randecho/wineprefix}"
export WINEPREFIX
binfmt=/proc/sys/fs/binfmt_misc
qemu=/usr/bin/qemu-i386

fail() { echo "wine-setup.sh: $*" >&2; exit 1; }

register_qemu_i386() {
  [ -x "$qemu" ] || fail "$qemu is missing (Debian package qemu-user)"
  if [ ! -w "$binfmt/register" ]; then
    mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null ||
      fail "cannot mount binfmt_misc on $binfmt (needs root): the 32-bit" \
           "Windows build cannot run"
  fi
  stamp="$WINEPREFIX/.qemu-i386"
  current=$(stat -L -c '%i %Y' "$qemu")
  if [ -e "$binfmt/qemu-i386" ]; then
    if grep -q '^enabled' "$binfmt/qemu-i386" &&
       [ "$(cat "$stamp" 2>/dev/null)" = "$current" ]; then
      return
    fi
    echo -1 >"$binfmt/qemu-i386"
  fi
  echo "wine-setup.sh: registering $qemu with binfmt_misc, for Wine's" \
       "32-bit loader"
  magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  printf '%s' ":qemu-i386:M::$magic:$mask:$qemu:F" >"$binfmt/register" ||
    fail "cannot register qemu-i386 with binfmt_misc"
  mkdir -p "$WINEPREFIX"
  echo "$current" >"$stamp"
}

create_prefix() {
  [ -f "$WINEPREFIX/system.reg" ] && return
  echo "wine-setup.sh: creating the Wine prefix $WINEPREFIX (about 30 s)"
  mkdir -p "$WINEPREFIX"
  WINEARCH=win64 "$here/wine.sh" wineboot --init </dev/null >/dev/null 2>&1
  /usr/lib/wine/wineserver -w
}

[ -x /usr/lib/wine/wine64 ] || fail "Wine is missing (Debian package wine64)"
mkdir -p "$WINEPREFIX"
# I386=no: the 32-bit build is not wanted (scripts/setup.sh says).
[ "${I386:-yes}" = no ] || register_qemu_i386
create_prefix
# (-p fails when a persistent server runs already, which is as good.)
/usr/lib/wine/wineserver -p 2>/dev/null || true
"$here/wine.sh" cmd.exe /c exit 0 </dev/null >/dev/null 2>&1
