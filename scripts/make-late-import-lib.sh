#!/bin/sh
# make-late-import-lib.sh NM DLLTOOL OBJCOPY IMPORT_LIB DLL OUT ARCH: a delay-import library with
# every function of IMPORT_LIB, so that DLL is loaded on its first call instead of at process start.
set -eu
nm=$1 dlltool=$2 objcopy=$3 lib=$4 dll=$5 out=$6 arch=$7
def="$out.def"
{
  echo "LIBRARY \"$dll\""
  echo "EXPORTS"
  # Functions have a code thunk, "T Name"; x86 symbols carry a leading "_" (and "@N" for stdcall).
  if [ "$arch" = x86 ]; then
    "$nm" "$lib" | sed -n 's/^[0-9a-fA-F]* T _//p' | sort -u
  else
    "$nm" "$lib" | sed -n 's/^[0-9a-fA-F]* T //p' | sort -u
  fi
} >"$def"
# -k: the DLL exports the names without "@N".
"$dlltool" -k -d "$def" -D "$dll" -y "$out"
# Each function's .text holds its jump thunk and the code that binds it on the first call, which
# its IAT slot points to. The i386 linker drops an import member's code section when nothing calls
# the thunk by name, as with every caller declared dllimport (it calls through __imp_): the slot
# is then 0 and the first call jumps to address 0. As data (renamed, since the name .text alone
# makes it code) the section is always kept, and still lands in the program's .text.
"$objcopy" --rename-section '.text=.text$late,contents,alloc,load,readonly,data' "$out"
