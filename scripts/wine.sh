#!/bin/sh
# wine.sh PROGRAM.exe [ARGS...]: runs a Windows build of randecho under
# Wine, the emulator that the MinGW toolchain files name.  A 32-bit program
# goes through Wine's i386 loader, which binfmt_misc hands to qemu-i386;
# scripts/wine-setup.sh prepares both, once.
#
# The prefix is shared by both builds (it takes about 1.3 GB); Wine's own
# messages stay out of the program's stderr; a UTF-8 locale, so that
# arguments reach the program as the text they are.
: "${WINEPREFIX:=${XDG_CACHE_HOME:-$HOME/.cache}/randecho/wineprefix}"
: "${WINEDEBUG:=-all}"
: "${WINEDLLOVERRIDES:=mscoree,mshtml,winemenubuilder.exe=d}"
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES LC_ALL=C.UTF-8
exec /usr/lib/wine/wine64 "$@"
