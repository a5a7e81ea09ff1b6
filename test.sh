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
suite_pids=()
stop_all() { wine_down; }
trap 'stop_all' EXIT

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
first="${archs[0]}"
second="${archs[1]:-}"

# One architecture's suite in its own Wine prefix, display and sink port (the port is built into
# the tree). The two suites mostly wait on Wine, so they run side by side. Its ctest code goes to
# <build>/ctest-rc.
run_suite() {
  local arch="$1" build="$2"
  shift 2
  if [ "$arch" != "$first" ]; then
    unset DISPLAY
    export VELA_XVFB_FIRST=111
  fi
  trap wine_down EXIT
  trap 'exit 143' TERM INT
  rm -f "$build/ctest-rc"
  wine_up "$build"
  set +e
  ctest --test-dir "$build" --output-on-failure "$@"
  echo $? >"$build/ctest-rc"
}

suite_pids=()
stop_all() {
  if [ -n "$next_build" ]; then kill -- "-$next_build" 2>/dev/null || true; fi
  for p in "${suite_pids[@]}"; do kill -- "-$p" 2>/dev/null || true; done
  wine_down
}

echo "== $first: building in $BUILD_ROOT/$first"
scripts/build.sh "$BUILD_ROOT/$first" "$first"
# Background jobs in process groups of their own, so that an early exit stops each whole.
set -m
if [ -n "$second" ]; then
  mkdir -p "$BUILD_ROOT/$second"
  echo "== $second: building in $BUILD_ROOT/$second meanwhile (log: $BUILD_ROOT/$second/build.log)"
  scripts/build.sh "$BUILD_ROOT/$second" "$second" >"$BUILD_ROOT/$second/build.log" 2>&1 &
  next_build=$!
fi

echo "== $first: testing"
(run_suite "$first" "$BUILD_ROOT/$first" "$@") > >(tee "$BUILD_ROOT/$first/ctest-summary.txt") 2>&1 &
first_pid=$!
suite_pids+=("$first_pid")
second_pid=""
if [ -n "$second" ]; then
  if wait "$next_build"; then
    next_build=""
    tail -n 1 "$BUILD_ROOT/$second/build.log"
    if [ "$second" = "$BUILD_ONLY" ]; then
      warnings="$(grep -c 'warning:' "$BUILD_ROOT/$second/build.log" || true)"
      [ "$warnings" -eq 0 ] || grep 'warning:' "$BUILD_ROOT/$second/build.log"
      summaries+=("$second: built ($warnings compiler warnings); its tests not run: this machine cannot start 32-bit code")
    else
      echo "== $second: testing beside $first (its output follows $first's)"
      (run_suite "$second" "$BUILD_ROOT/$second" "$@") >"$BUILD_ROOT/$second/ctest-summary.txt" 2>&1 &
      second_pid=$!
      suite_pids+=("$second_pid")
    fi
  else
    next_build=""
    cat "$BUILD_ROOT/$second/build.log"
    summaries+=("$second: the build failed")
    overall=1
  fi
fi
set +m

summary_of() {
  local arch="$1" rc line
  rc="$(cat "$BUILD_ROOT/$arch/ctest-rc" 2>/dev/null || echo none)"
  line="$(grep -E 'tests passed|No tests were found' "$BUILD_ROOT/$arch/ctest-summary.txt" | tail -n1 || true)"
  echo "$arch: ${line:-ctest ended with code $rc}"
  [ "$rc" = 0 ]
}
wait "$first_pid" || true
# The process substitution's tee may still be writing the last lines.
sleep 1
if ! line="$(summary_of "$first")"; then overall=1; fi
summaries=("$line" "${summaries[@]}")
if [ -n "$second_pid" ]; then
  wait "$second_pid" || true
  echo
  echo "== $second: ctest output"
  cat "$BUILD_ROOT/$second/ctest-summary.txt"
  if ! line="$(summary_of "$second")"; then overall=1; fi
  summaries+=("$line")
fi
suite_pids=()

if [ -n "$second" ]; then
  echo
  echo "== summary"
  for s in "${summaries[@]}"; do echo "$s"; done
  if [ "$overall" -eq 0 ]; then echo "all architectures passed: $ARCHS${BUILD_ONLY:+ ($BUILD_ONLY built only)}"; else echo "FAILED on at least one architecture: $ARCHS"; fi
fi
exit "$overall"
