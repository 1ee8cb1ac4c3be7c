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
# - wineserver stays up (-p) and the prefix is warmed once, its output
#   into a file (a step's, below); otherwise the services that the first
#   program starts inherit its stderr and hold it open for seconds after
#   the program ends, which a reader of a pipe waits for.
#
# Each step's output is kept until it has succeeded (scripts/step.sh); Wine's
# first starts on a new machine are bounded in time and tried twice.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
SCRIPT=wine-setup.sh
. "$here/step.sh"
: "${WINEPREFIX:=${XDG_CACHE_HOME:-$HOME/.cache}/randecho/wineprefix}"
export WINEPREFIX
binfmt=/proc/sys/fs/binfmt_misc
qemu=/usr/bin/qemu-i386

fail() { echo "wine-setup.sh: $*" >&2; exit 1; }

register_qemu_i386() {
  [ -x "$qemu" ] || fail "$qemu is missing (Debian package qemu-user)"
  if [ ! -w "$binfmt/register" ]; then
    # (needs root: the 32-bit Windows build cannot run without it)
    step "mount binfmt_misc" mount -t binfmt_misc binfmt_misc "$binfmt"
  fi
  stamp="$WINEPREFIX/.qemu-i386"
  current=$(stat -L -c '%i %Y' "$qemu")
  if [ -e "$binfmt/qemu-i386" ]; then
    if grep -q '^enabled' "$binfmt/qemu-i386" &&
       [ "$(cat "$stamp" 2>/dev/null)" = "$current" ]; then
      return
    fi
    step "unregister the old qemu-i386" write "$binfmt/qemu-i386" -1
  fi
  echo "wine-setup.sh: registering $qemu with binfmt_misc, for Wine's" \
       "32-bit loader"
  magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  step "register qemu-i386 with binfmt_misc" \
    write "$binfmt/register" ":qemu-i386:M::$magic:$mask:$qemu:F"
  mkdir -p "$WINEPREFIX"
  echo "$current" >"$stamp"
}

# write FILE TEXT: writes TEXT into FILE, as one write.
write() {
  printf '%s' "$2" >"$1"
}

# The bound of each of Wine's starts here, in seconds: a prefix takes about
# 30 s to make on an idle machine.
WINE_BOUND=300

# A prefix whose making did not end is made again (wineboot --init takes
# up what it finds).
create_prefix() {
  unfinished="$WINEPREFIX/.unfinished"
  [ -f "$WINEPREFIX/system.reg" ] && [ ! -e "$unfinished" ] && return
  echo "wine-setup.sh: creating the Wine prefix $WINEPREFIX (about 30 s)"
  mkdir -p "$WINEPREFIX"
  : >"$unfinished"
  step_twice "create the Wine prefix" \
    env WINEARCH=win64 timeout "$WINE_BOUND" "$here/wine.sh" wineboot --init
  step "wait until Wine's server has written the prefix" \
    timeout "$WINE_BOUND" /usr/lib/wine/wineserver -w
  rm "$unfinished"
}

[ -x /usr/lib/wine/wine64 ] || fail "Wine is missing (Debian package wine64)"
mkdir -p "$WINEPREFIX"
# I386=no: the 32-bit build is not wanted (scripts/setup.sh says).
[ "${I386:-yes}" = no ] || register_qemu_i386
create_prefix
# (-p fails when a persistent server runs already, which is as good.)
/usr/lib/wine/wineserver -p 2>/dev/null || true
step_twice "start a first Windows program" \
  timeout "$WINE_BOUND" "$here/wine.sh" cmd.exe /c exit 0
