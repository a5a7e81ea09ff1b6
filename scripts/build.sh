#!/usr/bin/env bash
# build.sh <build-dir>: installs what is missing, configures and builds. The build talks to the
# local sink the tests and the main job start, never to the real hosts.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$1"
VELA_SINK="127.0.0.1:18471"
"$ROOT/scripts/install-deps.sh"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
  -DVELA_STATISTICS_HOST="$VELA_SINK" -DVELA_REPORT_HOST="$VELA_SINK" >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
