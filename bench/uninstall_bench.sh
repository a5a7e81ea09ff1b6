#!/usr/bin/env bash
# How fast the silent uninstall clears a large product, against the plain shell removal of the
# same tree, measured in one run under Wine: prints both times and their ratio.
#   bench/uninstall_bench.sh [files=6000] [rounds=3]
# Needs a build made by ./test.sh or ./run.sh (build/x86, or build/x64 where x86 cannot run;
# VELA_ARCH picks one).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
source scripts/arch.sh
if [ -z "${VELA_ARCH:-}" ]; then
  if vela_x86_runs; then VELA_ARCH=x86; else VELA_ARCH=x64; fi
fi
BUILD="${VELA_BUILD_DIR:-$ROOT/build}/$VELA_ARCH"
echo "architecture: $VELA_ARCH"
FILES="${1:-6000}"
ROUNDS="${2:-3}"
[ -x "$BUILD/bin/tools/run_demo.exe" ] || { echo "build first: ./test.sh" >&2; exit 1; }

source scripts/wine-env.sh
export VELA_WINEPREFIX="$BUILD/bench-wine"
trap wine_down EXIT
wine_up "$BUILD"
PAYLOAD_WIN="$(winepath -w "$BUILD/bin/fixtures")"

install() { wine "$BUILD/bin/tools/sample_install.exe" "/payload=$PAYLOAD_WIN" "/runtime=$FILES" </dev/null 2>/dev/null | tr -d '\r' | tail -n1; }
now() { date +%s.%N; }

t_uninstall=0; t_plain=0
for round in $(seq 1 "$ROUNDS"); do
  dir="$(install)"
  start=$(now)
  wine "$BUILD/bin/tools/run_demo.exe" "/dir=$dir" /brief=1 </dev/null >/dev/null 2>&1
  t_uninstall=$(awk -v a="$t_uninstall" -v b="$(now)" -v c="$start" 'BEGIN { print a + b - c }')

  dir="$(install)"
  start=$(now)
  wine cmd /c rd /s /q "$dir" </dev/null >/dev/null 2>&1 || true
  t_plain=$(awk -v a="$t_plain" -v b="$(now)" -v c="$start" 'BEGIN { print a + b - c }')
  # The plain removal leaves the registry, task, shortcuts and service: let the product's own
  # uninstaller take them before the next round.
  wine "$BUILD/bin/tools/sample_install.exe" "/payload=$PAYLOAD_WIN" /runtime=0 </dev/null >/dev/null 2>&1 || true
  wine "$BUILD/bin/tools/run_demo.exe" "/dir=$dir" /brief=1 </dev/null >/dev/null 2>&1 || true
done

printf 'sample product with %s runtime files, %s rounds\n' "$FILES" "$ROUNDS"
awk -v u="$t_uninstall" -v p="$t_plain" -v r="$ROUNDS" 'BEGIN {
  printf "  silent uninstall (bootstrap, copy, every step, registration): %.2f s per round\n", u / r
  printf "  plain \"rd /s /q\" of the same tree (files only):               %.2f s per round\n", p / r
  printf "  ratio uninstall / plain removal: %.2f\n", u / p
}'
