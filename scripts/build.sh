#!/usr/bin/env bash
# build.sh <build-dir> <x86|x64> [targets...]: installs what is missing, configures and builds
# one architecture (every target, or only those named). The build talks to the local sink the
# tests and the main job start, never to the real hosts.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$1"
ARCH="${2:-x86}"
shift $(( $# < 2 ? $# : 2 ))
case "$ARCH" in
  x86) TOOLCHAIN="$ROOT/cmake/mingw-i686.cmake" ;;
  x64) TOOLCHAIN="$ROOT/cmake/mingw-x86_64.cmake" ;;
  *) echo "build.sh: unknown architecture '$ARCH' (x86 or x64)" >&2; exit 2 ;;
esac
# Each architecture has its own sink port, so both suites can run side by side; VELA_SINK_PORT
# moves the pair (x86 on it, x64 one above) for trees built beside this one.
port="${VELA_SINK_PORT:-18471}"
if [ "$ARCH" = x64 ]; then port=$((port + 1)); fi
VELA_SINK="127.0.0.1:$port"
"$ROOT/scripts/install-deps.sh"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
  -DVELA_STATISTICS_HOST="$VELA_SINK" -DVELA_REPORT_HOST="$VELA_SINK" >/dev/null
if [ $# -gt 0 ]; then
  cmake --build "$BUILD" -j"$(nproc)" --target "$@"
else
  cmake --build "$BUILD" -j"$(nproc)"
fi
