#!/bin/sh
# check-no-shell-start.sh OBJDUMP EXE: EXE, which runs elevated, imports no ShellExecute*. The
# shell picks the program for a file from the user's own HKCU\Software\Classes, so every start
# goes through CreateProcess by full path. (Wine ignores HKCU handlers for .exe files, so no run
# under Wine can show the difference; the import table can.)
set -eu
found=$("$1" -p "$2" | grep -io 'ShellExecute[A-Za-z]*' | sort -u | tr '\n' ' ' || true)
if [ -n "$found" ]; then
  echo "check-no-shell-start: $2 imports $found"
  exit 1
fi
echo "check-no-shell-start: $2 imports no ShellExecute"
