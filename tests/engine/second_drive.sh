#!/bin/sh
# second_drive.sh map|unmap <build-dir>: drive V: of the build's Wine prefix, backed by
# <build-dir>/drive_v. Wine resolves drive letters through the prefix's dosdevices links on
# every lookup, so a running wineserver sees the change at once.
set -e
build="$(cd "$2" && pwd)"
prefix="${VELA_WINEPREFIX:-$build/wine}"
case "$1" in
  map)
    mkdir -p "$build/drive_v"
    ln -sfn "$build/drive_v" "$prefix/dosdevices/v:"
    ;;
  unmap)
    rm -f "$prefix/dosdevices/v:"
    rm -rf "$build/drive_v"
    ;;
esac
