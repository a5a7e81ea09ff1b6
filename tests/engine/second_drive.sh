#!/bin/sh
# second_drive.sh map|unmap <build-dir>: drive V: of the build's Wine prefix, backed by
# <build-dir>/drive_v. Wine resolves drive letters through the prefix's dosdevices links on
# every lookup, so a running wineserver sees the change at once. The drive also holds a tree with
# real links for the walker tests: V:\linktree\link1 and V:\linktree\sub\link2, Unix symbolic
# links to V:\link-target, which Wine lists as reparse points. (Wine's MoveFileW moves a link's
# target, so a test cannot carry a link into a tree of its own.)
set -e
build="$(cd "$2" && pwd)"
prefix="${VELA_WINEPREFIX:-$build/wine}"
case "$1" in
  map)
    mkdir -p "$build/drive_v"
    ln -sfn "$build/drive_v" "$prefix/dosdevices/v:"
    mkdir -p "$build/drive_v/link-target" "$build/drive_v/linktree/sub"
    printf 'keep' > "$build/drive_v/link-target/precious.tmp"
    ln -sfn "$build/drive_v/link-target" "$build/drive_v/linktree/link1"
    ln -sfn "$build/drive_v/link-target" "$build/drive_v/linktree/sub/link2"
    ;;
  unmap)
    rm -f "$prefix/dosdevices/v:"
    rm -rf "$build/drive_v"
    ;;
esac
