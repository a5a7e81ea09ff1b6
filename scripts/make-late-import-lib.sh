#!/bin/sh
# make-late-import-lib.sh NM DLLTOOL IMPORT_LIB DLL OUT ARCH: a delay-import library with every
# function of IMPORT_LIB, so that DLL is loaded on its first call instead of at process start.
set -eu
nm=$1 dlltool=$2 lib=$3 dll=$4 out=$5 arch=$6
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
