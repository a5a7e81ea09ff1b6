#!/usr/bin/env bash
# The main job: builds Uninstall.exe, installs the sample product into a fresh sandbox Wine
# prefix, runs the product's "Uninstall.exe /S" from its install directory exactly as Windows
# would, waits for every process it started, and prints what happened.
#
#   ./run.sh --ui   the interactive uninstall instead, answered with real X mouse clicks
#                   (xdotool) on its screens under Xvfb, the way a person would: "保留壁纸数据"
#                   unchecked, "立即卸载", then "卸载完成" on the finished page. A second instance
#                   started on the first page shows its message box. A screenshot of each page
#                   and of that box goes to build/<arch>/screenshots/.
set -euo pipefail
UI=0
for arg in "$@"; do
  case "$arg" in
    --ui) UI=1 ;;
    *) echo "run.sh: unknown argument '$arg' (only --ui)" >&2; exit 2 ;;
  esac
done
cd "$(dirname "$0")"
ROOT="$PWD"
BUILD_ROOT="${VELA_BUILD_DIR:-$ROOT/build}"

# The 32-bit program is the product: use it wherever the machine can run 32-bit code.
source scripts/arch.sh
if [ -n "${VELA_ARCH:-}" ]; then
  ARCH="$VELA_ARCH"
  echo "== using the $ARCH build (VELA_ARCH)"
elif vela_x86_runs; then
  ARCH=x86
  echo "== using the x86 build, the 32-bit Uninstall.exe that ships"
else
  ARCH=x64
  echo "== using the x64 build: $VELA_X86_WHY_NOT"
fi
BUILD="$BUILD_ROOT/$ARCH"

scripts/build.sh "$BUILD" "$ARCH" >/dev/null

source scripts/wine-env.sh
export VELA_WINEPREFIX="$BUILD/run-wine"
trap wine_down EXIT
rm -rf "$VELA_WINEPREFIX"
wine_env "$BUILD"
_vela_start_xvfb
echo "== creating the sandbox prefix $WINEPREFIX"
wineboot -i </dev/null >/dev/null 2>&1 || true
wineserver -w
wine_sandbox_user_folders
wine_font_replacements

echo "== installing the sample product"
PAYLOAD_WIN="$(winepath -w "$BUILD/bin/fixtures")"
INSTALL_WIN="$(wine "$BUILD/bin/tools/sample_install.exe" "/payload=$PAYLOAD_WIN" /run=quit /hold </dev/null 2>/dev/null | tr -d '\r' | tail -n1)"
INSTALL="$(winepath -u "$INSTALL_WIN")"
echo "   $INSTALL_WIN: $(find "$INSTALL" -type f | wc -l) files; registry, autorun, task, shortcuts, service,"
echo "   local data; the product is running and an updater holds one of its files open"

TEMP_WIN="$(wine cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')"
# Non-zero when the product's result file and the driver's outside check disagree.
demo_status=0
TEMP_DIR="$(winepath -u "$TEMP_WIN")"

if [ "$UI" = 1 ]; then
  source scripts/ui-driver.sh
  echo "== running \"$INSTALL_WIN\\Uninstall.exe\" as the user does, answering its screens with the mouse"
  SHOTS="$BUILD/screenshots"
  mkdir -p "$SHOTS"
  rm -f "$SHOTS"/page_*.png "$SHOTS"/message_box.png
  report="$(mktemp)"
  # The clicks uncheck "保留壁纸数据": the wallpaper data goes at the user's request.
  wine "$BUILD/bin/tools/run_demo.exe" "/dir=$INSTALL_WIN" /ui=1 /removedata=1 </dev/null 2>/dev/null | tr -d '\r' >"$report" &
  demo=$!
  ui_drive "$TEMP_DIR/mural_uninst.log" "$INSTALL/Uninstall.exe" "$SHOTS" || echo "   the screens did not answer as expected"
  wait "$demo" || demo_status=$?
  cat "$report"
  rm -f "$report"
  echo "== screenshots"
  for shot in page_a page_b page_c message_box; do
    [ -f "$SHOTS/$shot.png" ] && echo "   $SHOTS/$shot.png"
  done
else
  echo "== running \"$INSTALL_WIN\\Uninstall.exe\" /S"
  wine "$BUILD/bin/tools/run_demo.exe" "/dir=$INSTALL_WIN" </dev/null 2>/dev/null | tr -d '\r' || demo_status=$?
fi

echo "== the log, $TEMP_WIN\\mural_uninst.log (per-file and per-percent lines counted, not shown)"
LOG_TEXT="$(iconv -f GBK -t UTF-8 "$TEMP_DIR/mural_uninst.log" 2>/dev/null | tr -d '\r' | grep -v '^$' || true)"
printf '%s\n' "$LOG_TEXT" | grep -v ' DeleteFile:\| Delete File: \| Progress: ' | sed 's/^/   /' || true
echo "   ($(printf '%s\n' "$LOG_TEXT" | grep -c ' DeleteFile:\| Delete File: ' || true) file deletions and $(printf '%s\n' "$LOG_TEXT" | grep -c ' Progress: ' || true) progress lines)"

# Stop what the sample left running (the updater holding its file), then restart Wine as a
# reboot: it carries out the pending deletions and runs the RunOnce batch.
wineserver -k >/dev/null 2>&1 || true
echo "== after a simulated reboot"
wine wineboot </dev/null >/dev/null 2>&1 || true
wineserver -w
if [ -e "$INSTALL" ]; then
  echo "   install directory still there, holding:"
  (cd "$INSTALL" && find . -mindepth 1 | sed 's|^\./|     |' | sort)
else
  echo "   install directory: gone"
fi
left_runs=$(find "$WINEPREFIX/drive_c/windows/temp" -maxdepth 1 -name '{*}.tmp' | wc -l)
echo "   run and holding folders left in %SystemRoot%\\Temp: $left_runs"
left_user=$(find "$TEMP_DIR" -maxdepth 1 -name '{*}.tmp' | wc -l)
echo "   folders of the run left in %TEMP%: $left_user"
if [ "$demo_status" != 0 ]; then
  echo "== FAILED: the product's result file and the outside check differ (listed above)" >&2
  exit 1
fi
