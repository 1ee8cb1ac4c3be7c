#!/bin/sh
# check-pe.sh EXE DESCRIPTION: EXE is a Windows program of the kind that
# `file` calls DESCRIPTION and imports no DLL beyond the system's own.
set -eu
exe=$1 want=$2
file -b "$exe" | grep -q "^$want" || {
  echo "check-pe: $exe is not '$want': $(file -b "$exe")" >&2; exit 1; }
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
for dll in $dlls; do
  case $(echo "$dll" | tr 'A-Z' 'a-z') in
    kernel32.dll|shell32.dll|msvcrt.dll|ucrtbase.dll|api-ms-win-*) ;;
    *) echo "check-pe: $exe imports $dll" >&2; exit 1 ;;
  esac
done
echo "check-pe: $exe: $want, imports:" $dlls
