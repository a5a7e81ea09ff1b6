#!/usr/bin/env bash
# The main job: builds Uninstall.exe, installs the sample product into a fresh sandbox Wine
# prefix, runs the product's "Uninstall.exe /S" from its install directory exactly as Windows
# would, waits for every process it started, and prints what happened.
set -euo pipefail
cd "$(dirname "$0")"
ROOT="$PWD"
BUILD="${VELA_BUILD_DIR:-$ROOT/build}"
# This build talks to the local sink the tests and the report start, never to the real hosts.
VELA_SINK="127.0.0.1:18471"

scripts/install-deps.sh
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
  -DVELA_STATISTICS_HOST="$VELA_SINK" -DVELA_REPORT_HOST="$VELA_SINK" >/dev/null
cmake --build "$BUILD" -j"$(nproc)" >/dev/null

source scripts/wine-env.sh
export VELA_WINEPREFIX="$BUILD/run-wine"
trap wine_down EXIT
rm -rf "$VELA_WINEPREFIX"
wine_env "$BUILD"
_vela_start_xvfb
echo "== creating the sandbox prefix $WINEPREFIX"
wineboot -i </dev/null >/dev/null 2>&1 || true
wineserver -w

echo "== installing the sample product"
INSTALL_WIN="$(tools/install-sample.sh "$BUILD")"
INSTALL="$WINEPREFIX/drive_c/Program Files (x86)/Vela"
TEMP_WIN="$(wine cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')"
TEMP_DIR="$(winepath -u "$TEMP_WIN" 2>/dev/null)"
echo "   $INSTALL_WIN:"
(cd "$INSTALL" && find . -type f | sed 's|^\./|     |' | sort)

echo "== running \"$INSTALL_WIN\\Uninstall.exe\" /S"
start=$(date +%s)
wine "$INSTALL_WIN\\Uninstall.exe" /S </dev/null >/dev/null 2>&1 || true
# Wait until the bootstrap's copy in %TEMP% and everything it started have ended.
timeout 300 wineserver -w || echo "   (still running after 300 s; stopping the prefix)"
echo "   finished in $(( $(date +%s) - start )) s"

echo "== log: %TEMP%\\mural_uninst.log"
if [ -f "$TEMP_DIR/mural_uninst.log" ]; then
  iconv -f GBK -t UTF-8 "$TEMP_DIR/mural_uninst.log" | tr -d '\r' | sed 's/^/   /'
else
  echo "   (no log written)"
fi

echo "== summary"
echo "   install directory after the run:"
if [ -d "$INSTALL" ]; then
  (cd "$INSTALL" && find . -type f | sed 's|^\./|     kept: |' | sort)
else
  echo "     removed"
fi
echo "   temporary run folders left in %TEMP%:"
ls -d "$TEMP_DIR"/\{*\}.tmp 2>/dev/null | sed 's|^.*/|     |' || true
