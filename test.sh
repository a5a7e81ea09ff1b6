#!/usr/bin/env bash
# Installs what is missing, builds Uninstall.exe and its tests, and runs every test under Wine.
# Extra arguments go to ctest, e.g. ./test.sh -R CommandParser
set -euo pipefail
cd "$(dirname "$0")"
ROOT="$PWD"
BUILD="${VELA_BUILD_DIR:-$ROOT/build}"

scripts/build.sh "$BUILD"

source scripts/wine-env.sh
trap wine_down EXIT
wine_up "$BUILD"
ctest --test-dir "$BUILD" --output-on-failure "$@"
