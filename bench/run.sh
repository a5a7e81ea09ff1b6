#!/usr/bin/env bash
# The uninstaller's benchmarks under Wine. Every figure is a ratio against a reference measured
# in the same round on the same tree, so a busy machine moves both sides alike; the table shows
# the median of the rounds with their minimum and maximum, and each goal as met or missed.
#   bench/run.sh [rounds=5]   (VELA_BENCH_PARTS_REPEATS: repeats of each part of the delete step, 1)
# Builds what it needs: the x86 build where the 32-bit Wine loader starts, else x64; VELA_ARCH
# picks one. Uses a Wine prefix of its own (build/<arch>/bench-wine).
set -Eeuo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
ROUNDS="${1:-5}"
FILES=5000
FOLDERS=200
# The large product: the sample product grown to this many files and folders in all.
LARGE_FILES=50000
LARGE_FOLDERS=2000
# Whatever fails says so: the step the bench was in, the command, its exit code and where it is.
STEP="starting"
trap 'code=$?; echo "bench: $STEP failed: \"$BASH_COMMAND\" exited $code (${BASH_SOURCE[0]} line $LINENO)" >&2' ERR
# The parts of the delete step: each the fastest of this many interleaved repeats per round.
PARTS_REPEATS="${VELA_BENCH_PARTS_REPEATS:-1}"

source scripts/arch.sh
if [ -n "${VELA_ARCH:-}" ]; then
  ARCH="$VELA_ARCH"; why="VELA_ARCH"
elif vela_x86_runs; then
  ARCH=x86; why="the 32-bit Uninstall.exe that ships"
else
  ARCH=x64; why="$VELA_X86_WHY_NOT"
fi
case "$ARCH" in x86) NSIS_TARGET=x86-unicode ;; x64) NSIS_TARGET=amd64-unicode ;; *) echo "unknown architecture $ARCH" >&2; exit 2 ;; esac
BUILD="${VELA_BUILD_DIR:-$ROOT/build}/$ARCH"
echo "== $ARCH build ($why); $ROUNDS rounds"
OUT="$BUILD/bench"
mkdir -p "$OUT"
STEP="the build (its output: $OUT/build.log)"
scripts/build.sh "$BUILD" "$ARCH" Uninstall vela_fixtures sample_install bench_probe bench_window bench_delete_parts \
  >"$OUT/build.log" 2>&1 || { tail -n 20 "$OUT/build.log" >&2; false; }

STEP="building the NSIS peer"
makensis -V1 -DTARGET="$NSIS_TARGET" -DOUTFILE="$OUT/peer_setup.exe" bench/peer.nsi >/dev/null

source scripts/wine-env.sh
export VELA_WINEPREFIX="$BUILD/bench-wine"
trap wine_down EXIT
STEP="starting Xvfb and the bench's Wine prefix (made on the first run)"
wine_up "$BUILD"
STEP="installing the NSIS peer"

w() { wine "$@" </dev/null 2>/dev/null | tr -d '\r'; }
PROBE="$BUILD/bin/bench/bench_probe.exe"
PAYLOAD_WIN="$(winepath -w "$BUILD/bin/fixtures")"
TEMP_DIR="$(winepath -u "$(w cmd /c echo %TEMP%)")"
SCRATCH_WIN='C:\vela-bench'
SCRATCH="$WINEPREFIX/drive_c/vela-bench"
rm -f "$OUT/peer_uninst.exe"
w "$OUT/peer_setup.exe" >/dev/null
[ -f "$OUT/peer_uninst.exe" ] || { echo "the NSIS peer did not build its uninstaller" >&2; exit 1; }
PEER_WIN="$(winepath -w "$OUT/peer_uninst.exe")"
VALUES="$OUT/values.txt"
: >"$VALUES"
failed=0
LOAD_BEFORE="$(cut -d' ' -f1-3 /proc/loadavg)"

install() { w "$BUILD/bin/tools/sample_install.exe" "/payload=$PAYLOAD_WIN" "$@" | tail -n1; }
key() { sed -n "s/^$1=//p" "$2" | head -n1; }
record() { echo "$1 $2" >>"$VALUES"; }
fresh_tree() { rm -rf "$SCRATCH/$1"; mkdir -p "$SCRATCH"; w "$PROBE" maketree "$SCRATCH_WIN\\$1" "$2" "$3" >/dev/null; }

for round in $(seq 1 "$ROUNDS"); do
  echo "   round $round"
  STEP="round $round, the delete step"
  # 1. The delete step: the product's own main step, timed from a real silent run by the log
  #    lines around it, against the raw floor and the NSIS peer on identical trees.
  dir="$(install /runtime=0)"
  udir="$(winepath -u "$dir")"
  rm -rf "$udir/resources"
  w "$PROBE" maketree "$dir\\resources" "$FILES" "$FOLDERS" >/dev/null
  w "$PROBE" silent "$dir" >"$OUT/delete.txt"
  # The run's own timing of the step (its result file); the log lines' moments only as a fallback.
  ours=$(key delete_step_s "$OUT/delete.txt")
  [ -n "$ours" ] || ours=$(awk -F= '/^t_delete=/{a=$2} /^t_delete_end=/{b=$2} END{if (a != "" && b != "") print b - a}' "$OUT/delete.txt")
  [ -n "$ours" ] || { echo "no delete step in the result file or the log:" >&2; cat "$OUT/delete.txt" >&2; exit 1; }
  fresh_tree floor "$FILES" "$FOLDERS"
  floor=$(w "$PROBE" floor "$SCRATCH_WIN\\floor" | sed -n 's/^delete_s=//p')
  fresh_tree peer "$FILES" "$FOLDERS"
  rm -f "$TEMP_DIR/peer_uninst.log"
  w "$PEER_WIN" /S "_?=$SCRATCH_WIN\\peer" >/dev/null
  peer=$(tr -d '\r' <"$TEMP_DIR/peer_uninst.log" | sed -n 's/^end delete .* us=//p' | awk '{print $1 / 1e6}')
  [ -n "$peer" ] && [ ! -e "$SCRATCH/peer" ] || { echo "the NSIS peer did not remove its tree" >&2; exit 1; }
  record delete_ours "$ours"; record delete_floor "$floor"; record delete_peer "$peer"
  record delete_vs_floor "$(awk -v a="$ours" -v b="$floor" 'BEGIN{print a / b}')"
  record delete_vs_peer "$(awk -v a="$ours" -v b="$peer" 'BEGIN{print a / b}')"
  record delete_log_lines "$(key delete_log_lines "$OUT/delete.txt")"
  # Where the step's time goes: the engine's removal of an install-directory entry (MachinePlace::RemoveForRebootPlan) in one process, adding one cost at a time.
  rm -rf "$SCRATCH/parts"
  w "$BUILD/bin/bench/bench_delete_parts.exe" "$SCRATCH_WIN\\parts" "$FILES" "$FOLDERS" "$PARTS_REPEATS" >"$OUT/parts.txt"
  awk -F= '{ v[$1] = $2 } END {
    all = v["engine_log_progress"]
    if (!all) exit
    printf "parts_floor %s\n", v["floor"] / all
    printf "parts_walk %s\n", (v["engine"] - v["floor"]) / all
    printf "parts_log %s\n", (v["engine_log"] - v["engine"]) / all
    printf "parts_progress %s\n", (all - v["engine_log"]) / all
    printf "parts_every_file %s\n", v["engine_log_progress_every_file"] / all
    printf "parts_vs_ours %s\n", all / ours
    printf "parts_walk_vs_floor %s\n", v["engine"] / v["floor"]
  }' ours="$ours" "$OUT/parts.txt" >>"$VALUES"

  # 2. The whole silent run on the sample product as the main job installs it (running, quits on
  #    the product's event), against the raw floor on a tree of as many files and folders.
  STEP="round $round, the whole silent run"
  dir="$(install /run=quit)"
  udir="$(winepath -u "$dir")"
  nfiles=$(find "$udir" -type f | wc -l); nfolders=$(find "$udir" -mindepth 1 -type d | wc -l)
  w "$PROBE" silent "$dir" >"$OUT/silent.txt"
  [ -n "$(key t_ready_exit "$OUT/silent.txt")" ] || { echo "the silent run gave no exit:" >&2; cat "$OUT/silent.txt" >&2; false; }
  record silent_mem_mb "$(awk -v a="$(key peak_private "$OUT/silent.txt")" 'BEGIN{print a / 1048576}')"
  fresh_tree same "$nfiles" "$nfolders"
  same=$(w "$PROBE" floor "$SCRATCH_WIN\\same" | sed -n 's/^delete_s=//p')
  awk -F= -v floor="$same" -v files="$nfiles" '
    { v[$1] = $2 }
    END {
      whole = v["t_ready_exit"]
      printf "whole_s %s\nwhole_vs_floor %s\nsample_files %s\n", whole, whole / floor, files
      printf "part_bootstrap %s\n", v["t_ready_created"] / whole
      printf "part_startup %s\n", (v["t_hooks"] - v["t_ready_created"]) / whole
      printf "part_hooks %s\n", (v["t_stop"] - v["t_hooks"]) / whole
      printf "part_stop %s\n", (v["t_entries"] - v["t_stop"]) / whole
      printf "part_entries %s\n", (v["t_delete"] - v["t_entries"]) / whole
      printf "part_delete %s\n", (v["t_delete_end"] - v["t_delete"]) / whole
      printf "part_report %s\n", (v["t_registered"] - v["t_delete_end"]) / whole
      printf "part_exit %s\n", (whole - v["t_registered"]) / whole
    }' "$OUT/silent.txt" >>"$VALUES"

  # 2b. The same silent run on the sample product grown to $LARGE_FILES files in $LARGE_FOLDERS
  #     folders (its "resources" tree made up to those counts): the delete step against the raw
  #     floor deleting as many files and folders, and the run's peak private bytes against the
  #     sample product's run above.
  STEP="round $round, the silent run on the large product"
  dir="$(install /run=quit)"
  udir="$(winepath -u "$dir")"
  rm -rf "$udir/resources"
  rest_files=$(find "$udir" -type f | wc -l); rest_folders=$(find "$udir" -mindepth 1 -type d | wc -l)
  w "$PROBE" maketree "$dir\\resources" "$((LARGE_FILES - rest_files))" "$((LARGE_FOLDERS - rest_folders - 1))" >/dev/null
  lfiles=$(find "$udir" -type f | wc -l); lfolders=$(find "$udir" -mindepth 1 -type d | wc -l)
  w "$PROBE" silent "$dir" >"$OUT/large.txt"
  large=$(key delete_step_s "$OUT/large.txt")
  [ -n "$large" ] || { echo "no delete step in the large product's result file:" >&2; cat "$OUT/large.txt" >&2; false; }
  fresh_tree large "$lfiles" "$lfolders"
  lfloor=$(w "$PROBE" floor "$SCRATCH_WIN\\large" | sed -n 's/^delete_s=//p')
  [ -n "$lfloor" ] || { echo "the raw floor gave no time on the large tree" >&2; false; }
  record large_files "$lfiles"; record large_folders "$lfolders"
  record large_delete_s "$large"; record large_floor_s "$lfloor"
  record large_delete_vs_floor "$(awk -v a="$large" -v b="$lfloor" 'BEGIN{print a / b}')"
  record large_whole_s "$(key t_ready_exit "$OUT/large.txt")"
  lmem=$(awk -v a="$(key peak_private "$OUT/large.txt")" 'BEGIN{print a / 1048576}')
  record large_mem_mb "$lmem"
  record large_mem_beyond_mb "$(awk -v a="$lmem" -v b="$(awk '$1 == "silent_mem_mb" {v = $2} END {print v}' "$VALUES")" 'BEGIN{print a - b}')"

  # 3. The quit poll: a product that ignores the quit event keeps the poll running its 30 s.
  STEP="round $round, the quit poll"
  dir="$(install /run=stubborn /runtime=0)"
  w "$PROBE" silent "$dir" >"$OUT/poll.txt"
  awk -F= '{ v[$1] = $2 } END { w = v["t_stop_end"] - v["t_stop"]; printf "poll_wall_s %s\npoll_cpu_share %s\n", w, v["stop_cpu"] / w }' \
    "$OUT/poll.txt" >>"$VALUES"

  # 4 and 5. The interactive run: first frame, then start, finish; the bare window program for
  #    Wine's own start-up cost and memory.
  STEP="round $round, the interactive run"
  dir="$(install)"
  w "$PROBE" interactive "$dir" >"$OUT/interactive.txt" || true
  w "$PROBE" window "$BUILD/bin/bench/bench_window.exe" >"$OUT/window.txt" || true
  f_ours=$(key frame_s "$OUT/interactive.txt"); f_ref=$(key frame_s "$OUT/window.txt")
  m_ours=$(key peak_private "$OUT/interactive.txt"); m_ref=$(key peak_private "$OUT/window.txt")
  # A round whose interactive run did not show its frame or reach the finished page gives no
  # readings for these rows; the other rounds and parts still run.
  if [ -z "$f_ours" ] || [ -z "$f_ref" ] || [ "$(key finished "$OUT/interactive.txt")" != 1 ]; then
    echo "round $round: the interactive run did not show its frame or reach the finished page:" >&2
    cat "$OUT/interactive.txt" "$OUT/window.txt" >&2
    failed=$((failed + 1))
  else
    record frame_ours "$f_ours"; record frame_ref "$f_ref"
    record frame_beyond "$(awk -v a="$f_ours" -v b="$f_ref" 'BEGIN{print a - b}')"
    record frame_ratio "$(awk -v a="$f_ours" -v b="$f_ref" 'BEGIN{print a / b}')"
    record mem_ours_mb "$(awk -v a="$m_ours" 'BEGIN{print a / 1048576}')"
    record mem_ref_mb "$(awk -v a="$m_ref" 'BEGIN{print a / 1048576}')"
    record mem_ratio "$(awk -v a="$m_ours" -v b="$m_ref" 'BEGIN{print a / b}')"
    record removal_s "$(key removal_s "$OUT/interactive.txt")"
  fi
done
rm -rf "$SCRATCH"
STEP="the table"

# Median (the middle round, or the mean of the two middle ones), minimum and maximum.
stat() {
  awk -v k="$1" '$1 == k { print $2 }' "$VALUES" | sort -g |
    awk '{ v[NR] = $1 } END { if (!NR) exit; m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m, v[1], v[NR] }'
}
# row <label> <key> <format> [<goal text> <op> <limit>]
row() {
  local s; s="$(stat "$2")"
  [ -n "$s" ] || { printf '  %-62s (no value)\n' "$1"; return; }
  awk -v label="$1" -v fmt="$3" -v goal="${4:-}" -v op="${5:-}" -v lim="${6:-}" -v s="$s" 'BEGIN {
    split(s, v, " ")
    verdict = ""
    if (op == "<=") verdict = v[1] <= lim ? "met" : "MISSED"
    if (op == "<") verdict = v[1] < lim ? "met" : "MISSED"
    printf "  %-62s " fmt "  [" fmt " .. " fmt "]  %-10s %s\n", label, v[1], v[2], v[3], goal, verdict
  }'
}

LOAD_AFTER="$(cut -d' ' -f1-3 /proc/loadavg)"
COMMIT="$(git rev-parse --short HEAD 2>/dev/null || echo unknown)$(git diff --quiet HEAD 2>/dev/null || echo +changes)"
echo
echo "Vela uninstaller benchmarks: $ARCH build of $COMMIT, Wine $(wine --version 2>/dev/null | sed 's/^wine-//'), $(nproc) cores, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "load average (1, 5, 15 min) before: $LOAD_BEFORE, after: $LOAD_AFTER"
echo "median of $ROUNDS rounds [min .. max]; every ratio against its reference in the same round"
[ "$failed" = 0 ] || echo "$failed of $ROUNDS interactive runs gave no reading (see above)"
echo
echo "1 delete step, $FILES files in $FOLDERS folders (the main step of a real silent run, timed by its log lines)"
row "ours / raw floor (FindFirstFile, DeleteFile, RemoveDirectory)" delete_vs_floor "%6.2f" "<= 1.25" "<=" 1.25
row "ours / NSIS $NSIS_TARGET uninstaller, RMDir /r" delete_vs_peer "%6.2f" "<= 0.7" "<=" 0.7
row "  ours, s" delete_ours "%6.2f"
row "  raw floor, s" delete_floor "%6.2f"
row "  NSIS peer, s" delete_peer "%6.2f"
row "  log lines written by the step" delete_log_lines "%6.0f"
echo "  where the time goes: the engine's removal alone, one cost added at a time (shares; fastest of $PARTS_REPEATS)"
row "  the raw walk's own time" parts_floor "%6.3f"
row "  the engine's walk, beyond the raw walk" parts_walk "%6.3f"
row "  a log line per file, written to the log file" parts_log "%6.3f"
row "  progress on change: debugger line, UI hand-over, its log line" parts_progress "%6.3f"
row "  (the engine's walk alone / the raw walk)" parts_walk_vs_floor "%6.2f"
row "  (progress delivered for every file instead / on change)" parts_every_file "%6.2f"
row "  (engine with all of these / the product's step)" parts_vs_ours "%6.2f"
echo
echo "2 whole silent run, bootstrap start to ready run exit (sample product, $(stat sample_files | cut -d' ' -f1) files, running)"
row "whole run / raw floor deleting as many files and folders" whole_vs_floor "%6.2f" "<= 3.0" "<=" 3.0
row "  whole run, s" whole_s "%6.2f"
row "  peak private bytes of the ready run, MB" silent_mem_mb "%6.1f"
row "  share: bootstrap (to the ready run's process start)" part_bootstrap "%6.3f"
row "  share: ready run start-up (to the first hook)" part_startup "%6.3f"
row "  share: hooks" part_hooks "%6.3f"
row "  share: process stop" part_stop "%6.3f"
row "  share: shortcuts, registry, autorun, service" part_entries "%6.3f"
row "  share: delete" part_delete "%6.3f"
row "  share: reboot plan and report" part_report "%6.3f"
row "  share: after the report, to exit" part_exit "%6.3f"
echo
echo "2b the same silent run on the product grown to $(stat large_files | cut -d' ' -f1) files in $(stat large_folders | cut -d' ' -f1) folders"
row "delete step / raw floor deleting as many files and folders" large_delete_vs_floor "%6.2f" "<= 1.0" "<=" 1.0
row "peak private bytes beyond the sample product's run, MB" large_mem_beyond_mb "%6.1f" "<= 2 MB" "<=" 2
row "  delete step, s" large_delete_s "%6.2f"
row "  raw floor, s" large_floor_s "%6.2f"
row "  whole run, s" large_whole_s "%6.2f"
row "  peak private bytes of the ready run, MB" large_mem_mb "%6.1f"
echo
echo "3 quit poll with a product that ignores the quit event"
row "CPU of the ready run / wall time of the poll (1 core)" poll_cpu_share "%6.4f" "< 0.02" "<" 0.02
row "  poll wall time, s" poll_wall_s "%6.2f"
echo
echo "4 first frame, process start to the main window's first frame on screen"
row "ours - bare window program, s" frame_beyond "%6.2f" "<= 0.5 s" "<=" 0.5
row "  ours / bare window program" frame_ratio "%6.2f"
row "  ours, s" frame_ours "%6.2f"
row "  bare window program, s" frame_ref "%6.2f"
echo
echo "5 memory, peak private bytes of the ready run over an interactive uninstall"
row "ours, MB" mem_ours_mb "%6.1f" "<= 18 MB" "<=" 18
row "  ours / bare window program" mem_ratio "%6.2f"
row "  bare window program, MB" mem_ref_mb "%6.1f"
row "  start click to the finished page, s" removal_s "%6.2f"
if [ "$failed" != 0 ]; then
  echo "bench: $failed of $ROUNDS interactive runs gave no reading (their output is above the table)" >&2
  exit 1
fi
