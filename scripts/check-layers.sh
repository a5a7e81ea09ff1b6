#!/usr/bin/env bash
# check-layers.sh [root]: fails when a source file includes a header of a higher layer.
# The stack, bottom-up; a layer may include itself and every layer below it:
#   platform -> base -> sysinfo -> report -> config -> engine -> ui/toolkit -> ui/screens -> app
# netlib/ is the separate network-library DLL: it includes only itself, and its interface header
# netlib/http_task.h may be included from report upwards.
set -euo pipefail
ROOT="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
LAYERS=(platform base sysinfo report config engine ui/toolkit ui/screens app)

rank_of() {  # rank of a folder path such as "ui/screens" or "engine"; empty when not a layer
  local i
  for i in "${!LAYERS[@]}"; do
    case "$1" in "${LAYERS[$i]}"|"${LAYERS[$i]}"/*) echo "$i"; return ;; esac
  done
}

bad=0
report() { echo "check-layers: $1: includes \"$2\" ($3)"; bad=1; }

cd "$ROOT"
while IFS= read -r file; do
  dir="${file%/*}"
  own="$(rank_of "$dir")"
  while IFS= read -r inc; do
    target="${inc%/*}"
    [ "$target" = "$inc" ] && continue  # generated and third-party headers (build_settings.h, cJSON.h)
    if [ "${dir%%/*}" = netlib ]; then
      [ "${target%%/*}" = netlib ] || report "$file" "$inc" "netlib includes only itself"
      continue
    fi
    if [ "${target%%/*}" = netlib ]; then
      [ "$inc" = netlib/http_task.h ] && [ "$own" -ge "$(rank_of report)" ] ||
        report "$file" "$inc" "only netlib/http_task.h, from report upwards"
      continue
    fi
    theirs="$(rank_of "$target")"
    if [ -z "$theirs" ]; then
      report "$file" "$inc" "not a layer of the product"
    elif [ "$theirs" -gt "$own" ]; then
      report "$file" "$inc" "${LAYERS[$theirs]} is above ${LAYERS[$own]}"
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find platform base sysinfo report config engine ui app netlib -type f \
           \( -name '*.cpp' -o -name '*.h' -o -name '*.rc' -o -name '*.in' \) | sort)

if [ "$bad" -ne 0 ]; then
  echo "check-layers: an include runs upward; see the stack in README.md" >&2
  exit 1
fi
echo "check-layers: every include points down"
