#!/usr/bin/env bash
# Installs what is missing, then builds and tests every architecture this machine can run: x86
# (the product) and x64. Where the 32-bit Wine loader cannot start, x64 is tested and x86 is
# still built (its tests not run), so errors only the 32-bit compiler sees are caught here too.
# VELA_ARCH=x86|x64 picks one. Extra arguments go to ctest, e.g. ./test.sh -R CommandParser
set -euo pipefail
cd "$(dirname "$0")"
ROOT="$PWD"
BUILD_ROOT="${VELA_BUILD_DIR:-$ROOT/build}"

source scripts/arch.sh
source scripts/wine-env.sh
next_build=""
stop_all() {
  if [ -n "$next_build" ]; then kill -- "-$next_build" 2>/dev/null || true; fi
  wine_down
}
trap stop_all EXIT

"$ROOT/scripts/install-deps.sh"
BUILD_ONLY=""
case "${VELA_ARCH:-}" in
  x86)
    if ! vela_x86_runs; then echo "test.sh: cannot test x86: $VELA_X86_WHY_NOT" >&2; exit 1; fi
    ARCHS=x86 ;;
  x64) ARCHS=x64 ;;
  "")
    if vela_x86_runs; then
      ARCHS="x86 x64"
    else
      ARCHS="x64 x86"
      BUILD_ONLY=x86
      echo "test.sh: testing x64; x86 is built but not tested: $VELA_X86_WHY_NOT"
    fi ;;
  *) echo "test.sh: VELA_ARCH must be x86 or x64, not '$VELA_ARCH'" >&2; exit 2 ;;
esac
scripts/check-layers.sh

overall=0
summaries=()
read -r -a archs <<<"$ARCHS"
# The next architecture builds while the tests of the one before run: they mostly wait on Wine.
for i in "${!archs[@]}"; do
  arch="${archs[$i]}"
  build="$BUILD_ROOT/$arch"
  if [ -n "$next_build" ]; then
    echo "== $arch: waiting for its build"
    built=0
    wait "$next_build" || built=$?
    next_build=""
    if [ "$built" -ne 0 ]; then
      cat "$build/build.log"
      summaries+=("$arch: the build failed")
      overall=1
      continue
    fi
    tail -n 1 "$build/build.log"
    if [ "$arch" = "$BUILD_ONLY" ]; then
      warnings="$(grep -c 'warning:' "$build/build.log" || true)"
      [ "$warnings" -eq 0 ] || grep 'warning:' "$build/build.log"
      summaries+=("$arch: built ($warnings compiler warnings); its tests not run: this machine cannot start 32-bit code")
      continue
    fi
  else
    echo "== $arch: building in $build"
    scripts/build.sh "$build" "$arch"
  fi
  next_build=""
  if [ $((i + 1)) -lt ${#archs[@]} ]; then
    other="${archs[$((i + 1))]}"
    mkdir -p "$BUILD_ROOT/$other"
    echo "== $other: building in $BUILD_ROOT/$other meanwhile (log: $BUILD_ROOT/$other/build.log)"
    # In a session of its own, so that an early exit stops the whole build.
    setsid scripts/build.sh "$BUILD_ROOT/$other" "$other" >"$BUILD_ROOT/$other/build.log" 2>&1 &
    next_build=$!
  fi
  wine_up "$build"
  log="$build/ctest-summary.txt"
  set +e
  ctest --test-dir "$build" --output-on-failure "$@" | tee "$log"
  rc=${PIPESTATUS[0]}
  set -e
  wine_server_down
  line="$(grep -E 'tests passed|No tests were found' "$log" | tail -n1 || true)"
  summaries+=("$arch: ${line:-ctest ended with code $rc}")
  [ "$rc" -eq 0 ] || overall=1
done

if [ "$(echo $ARCHS | wc -w)" -gt 1 ]; then
  echo
  echo "== summary"
  for s in "${summaries[@]}"; do echo "$s"; done
  if [ "$overall" -eq 0 ]; then echo "all architectures passed: $ARCHS${BUILD_ONLY:+ ($BUILD_ONLY built only)}"; else echo "FAILED on at least one architecture: $ARCHS"; fi
fi
exit "$overall"
