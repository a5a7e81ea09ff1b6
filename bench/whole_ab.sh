#!/usr/bin/env bash
# The whole silent run alone (row 2 of bench/run.sh), two product builds side by side: each round
# runs the "before" payload and then the "after" one on a fresh install of the sample product,
# each against the raw floor deleting as many files and folders, so a busy machine moves both.
#   bench/whole_ab.sh <before-payload> <after-payload> [rounds=3]
# A payload is a copy of build/<arch>/bin/fixtures (the signed Uninstall.exe and the product's
# files), taken before and after a change. Prints one line per run with the moments of the
# probe's "silent" mode (seconds from the bootstrap's start) and the median per payload.
# Uses bench/run.sh's build and Wine prefix (VELA_ARCH picks the architecture, x64 by default).
set -Eeuo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
[ $# -ge 2 ] || { echo "usage: bench/whole_ab.sh <before-payload> <after-payload> [rounds=3]" >&2; exit 2; }
for payload in "$1" "$2"; do
  [ -f "$payload/Uninstall_signed.exe" ] || { echo "bench: $payload holds no Uninstall_signed.exe: not a payload" >&2; exit 2; }
done
BEFORE="$(cd "$1" && pwd)"
AFTER="$(cd "$2" && pwd)"
ROUNDS="${3:-3}"
ARCH="${VELA_ARCH:-x64}"
BUILD="${VELA_BUILD_DIR:-$ROOT/build}/$ARCH"
STEP="starting"
trap 'code=$?; echo "bench: $STEP failed: \"$BASH_COMMAND\" exited $code (${BASH_SOURCE[0]} line $LINENO)" >&2' ERR
OUT="$BUILD/bench"
mkdir -p "$OUT"
STEP="the build (its output: $OUT/build.log)"
scripts/build.sh "$BUILD" "$ARCH" sample_install bench_probe >"$OUT/build.log" 2>&1 || { tail -n 20 "$OUT/build.log" >&2; false; }

source scripts/wine-env.sh
export VELA_WINEPREFIX="$BUILD/bench-wine"
trap wine_down EXIT
STEP="starting Xvfb and the bench's Wine prefix (made on the first run)"
wine_up "$BUILD"

w() { wine "$@" </dev/null 2>/dev/null | tr -d '\r'; }
PROBE="$BUILD/bin/bench/bench_probe.exe"
SCRATCH_WIN='C:\vela-bench'
SCRATCH="$WINEPREFIX/drive_c/vela-bench"
VALUES="$OUT/whole_ab.txt"
: >"$VALUES"
key() { sed -n "s/^$1=//p" "$2" | head -n1; }
echo "== $ARCH, $ROUNDS rounds; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq 1 "$ROUNDS"); do
  for side in before after; do
    STEP="round $round, the $side payload"
    payload="$BEFORE"; [ "$side" = after ] && payload="$AFTER"
    dir="$(w "$BUILD/bin/tools/sample_install.exe" "/payload=$(winepath -w "$payload")" /run=quit | tail -n1)"
    udir="$(winepath -u "$dir")"
    nfiles=$(find "$udir" -type f | wc -l); nfolders=$(find "$udir" -mindepth 1 -type d | wc -l)
    w "$PROBE" silent "$dir" >"$OUT/whole_ab_silent.txt"
    [ -n "$(key t_ready_exit "$OUT/whole_ab_silent.txt")" ] || { echo "the silent run gave no exit:" >&2; cat "$OUT/whole_ab_silent.txt" >&2; false; }
    rm -rf "$SCRATCH/same"; mkdir -p "$SCRATCH"
    w "$PROBE" maketree "$SCRATCH_WIN\\same" "$nfiles" "$nfolders" >/dev/null
    floor=$(w "$PROBE" floor "$SCRATCH_WIN\\same" | sed -n 's/^delete_s=//p')
    [ -n "$floor" ] || { echo "the raw floor gave no time" >&2; false; }
    awk -F= -v floor="$floor" -v side="$side" '{ v[$1] = $2 } END {
      printf "%-6s whole %5.2f s  floor %5.2f s  ratio %5.2f  ready run created %5.2f  first hook %5.2f  stop %5.2f..%5.2f  delete %5.2f..%5.2f\n",
        side, v["t_ready_exit"], floor, v["t_ready_exit"] / floor, v["t_ready_created"], v["t_hooks"],
        v["t_stop"], v["t_stop_end"], v["t_delete"], v["t_delete_end"]
      printf "%s %s\n", side, v["t_ready_exit"] / floor >>"/dev/stderr"
    }' "$OUT/whole_ab_silent.txt" 2>>"$VALUES"
  done
done
rm -rf "$SCRATCH"
for side in before after; do
  awk -v s="$side" '$1 == s { print $2 }' "$VALUES" | sort -g |
    awk -v s="$side" '{ v[NR] = $1 } END { if (NR) printf "%-6s whole run / raw floor, median of %d: %.2f [%.2f .. %.2f]\n", s, NR, NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2, v[1], v[NR] }'
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
