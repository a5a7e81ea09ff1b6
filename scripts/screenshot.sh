#!/usr/bin/env bash
# screenshot.sh [x86|x64]: photographs the skin gallery (every control on the product's skin)
# under Xvfb and writes build/<arch>/screenshots/skin_gallery.png (the whole screen) and
# skin_gallery_window.png (the window cropped). Without a compositing manager Wine shows a layered
# window's translucent pixels over black, so the screen is left black: the shadow then reads as it
# would on a dark desktop, and fully transparent pixels (outside the rounded corners) show the
# screen.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
source "$ROOT/scripts/arch.sh"
ARCH="${1:-${VELA_ARCH:-}}"
if [ -z "$ARCH" ]; then
  if vela_x86_runs; then ARCH=x86; else ARCH=x64; fi
fi
BUILD="${VELA_BUILD_DIR:-$ROOT/build}/$ARCH"
"$ROOT/scripts/build.sh" "$BUILD" "$ARCH" >/dev/null
source "$ROOT/scripts/wine-env.sh"
trap wine_down EXIT
wine_up "$BUILD"

OUT="$BUILD/screenshots"
mkdir -p "$OUT"
wine "$BUILD/bin/tools/skin_gallery.exe" /seconds=12 </dev/null >/dev/null 2>&1 &
gallery=$!
# Let the window appear and the animations run a few frames; point at the main button so its
# hover frame shows too.
sleep 4
xdotool mousemove 512 400
sleep 1
import -window root "$OUT/skin_gallery.png"
# The window is centred in the work area (1024 x 768 screen).
convert "$OUT/skin_gallery.png" -crop 470x511+277+128 +repage "$OUT/skin_gallery_window.png"
kill "$gallery" 2>/dev/null || true
wait "$gallery" 2>/dev/null || true
echo "$OUT/skin_gallery.png"
echo "$OUT/skin_gallery_window.png"
