#!/usr/bin/env bash
# Installs what is missing, builds Uninstall.exe and its tests, and runs every test under Wine.
# Extra arguments go to ctest, e.g. ./test.sh -R CommandParser
set -euo pipefail
cd "$(dirname "$0")"
ROOT="$PWD"
BUILD="${VELA_BUILD_DIR:-$ROOT/build}"
# This build talks to the local sink the tests and the report start, never to the real hosts.
VELA_SINK="127.0.0.1:18471"

scripts/install-deps.sh
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
  -DVELA_STATISTICS_HOST="$VELA_SINK" -DVELA_REPORT_HOST="$VELA_SINK" >/dev/null
cmake --build "$BUILD" -j"$(nproc)"

source scripts/wine-env.sh
trap wine_down EXIT
wine_up "$BUILD"
ctest --test-dir "$BUILD" --output-on-failure "$@"
