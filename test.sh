#!/usr/bin/env bash
# Installs what is missing, then builds and tests every architecture this machine can run: x86
# (the product) and x64, or x64 alone where the 32-bit Wine loader cannot start. VELA_ARCH=x86|x64
# picks one. Extra arguments go to ctest, e.g. ./test.sh -R CommandParser
set -euo pipefail
cd "$(dirname "$0")"
ROOT="$PWD"
BUILD_ROOT="${VELA_BUILD_DIR:-$ROOT/build}"

source scripts/arch.sh
source scripts/wine-env.sh
trap wine_down EXIT

scripts/check-layers.sh
"$ROOT/scripts/install-deps.sh"
case "${VELA_ARCH:-}" in
  x86)
    if ! vela_x86_runs; then echo "test.sh: cannot test x86: $VELA_X86_WHY_NOT" >&2; exit 1; fi
    ARCHS=x86 ;;
  x64) ARCHS=x64 ;;
  "")
    if vela_x86_runs; then
      ARCHS="x86 x64"
    else
      ARCHS=x64
      echo "test.sh: x86 skipped: $VELA_X86_WHY_NOT; testing x64 only"
    fi ;;
  *) echo "test.sh: VELA_ARCH must be x86 or x64, not '$VELA_ARCH'" >&2; exit 2 ;;
esac

overall=0
summaries=()
for arch in $ARCHS; do
  build="$BUILD_ROOT/$arch"
  echo "== $arch: building in $build"
  scripts/build.sh "$build" "$arch"
  wine_up "$build"
  log="$build/ctest-summary.txt"
  set +e
  ctest --test-dir "$build" --output-on-failure "$@" | tee "$log"
  rc=${PIPESTATUS[0]}
  set -e
  wine_server_down
  line="$(grep -E 'tests passed|No tests were found' "$log" | tail -n1)"
  summaries+=("$arch: ${line:-ctest ended with code $rc}")
  [ "$rc" -eq 0 ] || overall=1
done

if [ "$(echo $ARCHS | wc -w)" -gt 1 ]; then
  echo
  echo "== summary"
  for s in "${summaries[@]}"; do echo "$s"; done
  if [ "$overall" -eq 0 ]; then echo "all architectures passed: $ARCHS"; else echo "FAILED on at least one architecture: $ARCHS"; fi
fi
exit "$overall"
