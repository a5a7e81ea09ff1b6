#!/bin/sh
# check-imports.sh OBJDUMP EXE ARCH: the DLLs EXE imports at start must be exactly the list below
# for ARCH, and every one a known DLL (loaded from the system whatever the search order).
# Any other library must be loaded late (delay-load), after start-up restricts the search.
set -eu
objdump=$1 exe=$2 arch=$3

# Known DLLs of Windows 10 and 11 (Session Manager\KnownDLLs); ntdll, which the system maps
# itself; and comctl32, which the manifest names, so it comes from the side-by-side store.
known="comctl32 advapi32 clbcatq combase comdlg32 coml2 difxapi gdi32 gdiplus imagehlp imm32 kernel32 msctf
msvcrt normaliz nsi ntdll ole32 oleaut32 psapi rpcrt4 sechost setupapi shcore shell32 shlwapi user32
wldap32 ws2_32"

case "$arch" in
  x86|x64) expected="advapi32 comctl32 gdi32 imagehlp kernel32 msvcrt ntdll ole32 oleaut32 shell32 shlwapi user32 ws2_32" ;;
  *) echo "check-imports: unknown architecture $arch"; exit 2 ;;
esac

actual=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sed 's/\.dll$//' |
  sort -u | tr '\n' ' ' | sed 's/ $//')
bad=0
for dll in $actual; do
  case " $(echo $known) " in
    *" $dll "*) ;;
    *) echo "check-imports: $exe imports $dll.dll at start, which is not a known DLL"; bad=1 ;;
  esac
done
if [ "$actual" != "$expected" ]; then
  echo "check-imports: $exe ($arch) imports:"
  echo "  $actual"
  echo "expected:"
  echo "  $expected"
  bad=1
fi
[ $bad = 0 ] && echo "check-imports: $exe ($arch): $actual"
exit $bad
