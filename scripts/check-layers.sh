#!/usr/bin/env bash
# check-layers.sh [root]: fails when a file includes a header it may not reach.
# The product's stack, bottom-up; a layer may include itself and every layer below it:
#   platform -> base -> sysinfo -> report -> config -> engine -> ui/toolkit -> ui/screens -> app
# netlib/ is the separate network-library DLL: it includes only itself, and its interface header
# netlib/http_task.h may be included from report upwards.
# Around the product:
#   tests/support            the platform layer and itself (every test links it, the tests of
#                            platform/ too)
#   tests/<layer>            that layer and those below, the tests/ folders of those layers and
#                            tests/support (tests/ui stands for ui/screens)
#   tests/netlib             netlib, its own folder and tests/support
#   tests/e2e                the whole product, its own folder, tests/support and the sample
#                            product in tools/sample_product: it drives the real program
#   tests/fixtures, tools,   the whole product, their own folder and tests/support: programs
#   bench                    beside the product, never part of it
# An include is resolved as the compiler resolves it: beside the including file first, then from
# the root. A name found in neither is a generated header, which belongs to the folder of its
# template "<name>.in" (build_settings.h, whose template is at the root, to everyone), or cJSON.h,
# the report layer's library.
set -euo pipefail
ROOT="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
LAYERS=(platform base sysinfo report config engine ui/toolkit ui/screens app)
TOP=$((${#LAYERS[@]} - 1))

# RANK: the rank of a folder path such as "ui/screens" or "engine/x"; empty when not a layer.
rank_of() {
  local i
  RANK=
  for i in "${!LAYERS[@]}"; do
    case "$1" in "${LAYERS[$i]}"|"${LAYERS[$i]}"/*) RANK=$i; return ;; esac
  done
}

# TESTED: the layer a tests/ path stands for ("tests/ui/x.cpp" -> ui/screens).
tested_layer() {
  TESTED="${1#tests/}"
  TESTED="${TESTED%%/*}"
  [ "$TESTED" = ui ] && TESTED=ui/screens
  return 0
}

# NORMAL: the lexically normal form of a relative path ("a/./b/../c.h" -> "a/c.h").
normal() {
  local out=() part parts
  IFS=/ read -ra parts <<<"$1"
  for part in "${parts[@]}"; do
    case "$part" in
      ''|.) ;;
      ..) if [ "${#out[@]}" -gt 0 ] && [ "${out[-1]}" != .. ]; then unset 'out[-1]'; else out+=(..); fi ;;
      *) out+=("$part") ;;
    esac
  done
  NORMAL="$(IFS=/; echo "${out[*]}")"
}

declare -A GENERATED=()  # name -> folder of its template ("." for the root), "-" when none
# TARGET: the header `inc` names from a file in folder `dir`, as a path from the root; "@all" for
# a header everyone may include; empty when it is found nowhere.
resolve() {
  local dir="$1" inc="$2" path
  TARGET=
  if [ -f "$dir/$inc" ]; then path="$dir/$inc"
  elif [ -f "$inc" ]; then path="$inc"
  elif [ "$inc" = cJSON.h ]; then TARGET=report/cJSON.h; return
  elif [ "${inc#*/}" = "$inc" ]; then
    if [ -z "${GENERATED[$inc]+x}" ]; then
      local found
      found="$(find . \( -path ./build -o -path ./.cache -o -path ./.git \) -prune -o -type f -name "$inc.in" -print |
               head -n 1)"
      found="${found#./}"
      if [ -z "$found" ]; then GENERATED[$inc]=-; elif [ "$found" = "$inc.in" ]; then GENERATED[$inc]=.; else GENERATED[$inc]="${found%/*}"; fi
    fi
    case "${GENERATED[$inc]}" in
      -) ;;
      .) TARGET=@all ;;
      *) TARGET="${GENERATED[$inc]}/$inc" ;;
    esac
    return
  else
    return
  fi
  case "$path" in
    */./*|*/../*|./*|../*) normal "$path"; TARGET="$NORMAL" ;;
    *) TARGET="$path" ;;
  esac
}

bad=0
report() { echo "check-layers: $FILE: includes \"$1\" ($2)"; bad=1; }

# The product's own rule for `target`, from a file that stands at rank `own` (or in netlib).
product_rule() {
  local inc="$1" target="$2" own="$3" who="$4"
  if [ "$own" = netlib ]; then
    [ "${target%%/*}" = netlib ] || report "$inc" "$who includes only netlib"
    return
  fi
  if [ "${target%%/*}" = netlib ]; then
    [ "$target" = netlib/http_task.h ] && [ "$own" -ge 3 ] ||
      report "$inc" "only netlib/http_task.h, from report upwards"
    return
  fi
  rank_of "${target%/*}"
  if [ -z "$RANK" ]; then
    report "$inc" "not a layer of the product"
  elif [ "$RANK" -gt "$own" ]; then
    report "$inc" "${LAYERS[$RANK]} is above $who"
  fi
}

check_file() {
  local dir="${FILE%/*}" group="${FILE%%/*}" own who inc
  # Where the file stands among the product's layers.
  case "$FILE" in
    netlib/*|tests/netlib/*) own=netlib ;;
    tests/support/*) own=0 ;;
    tests/e2e/*|tests/fixtures/*|tools/*|bench/*) own=$TOP ;;
    tests/*) tested_layer "$FILE"; rank_of "$TESTED"; own="$RANK" ;;
    *) rank_of "$dir"; own="$RANK" ;;
  esac
  if [ -z "$own" ]; then
    echo "check-layers: $FILE: lies in a folder this check has no rule for"
    bad=1
    return
  fi
  case "$FILE" in
    netlib/*) who=netlib ;;
    tests/support/*|tests/e2e/*|tests/fixtures/*|tests/netlib/*) who="$dir" ;;
    tests/*) who="the tests of ${LAYERS[$own]}" ;;
    tools/*|bench/*) who="$group" ;;
    *) who="${LAYERS[$own]}" ;;
  esac

  while IFS= read -r inc; do
    resolve "$dir" "$inc"
    case "$TARGET" in
      '') report "$inc" "found neither beside the file nor from the root"; continue ;;
      @all) continue ;;
    esac
    case "$group:$TARGET" in
      tests:tests/support/*|tools:tests/support/*|bench:tests/support/*) ;;
      tests:tests/*)
        case "$FILE" in
          tests/support/*|tests/e2e/*|tests/fixtures/*|tests/netlib/*)
            [ "${TARGET%/*}" = "$dir" ] || report "$inc" "$who includes no other tests folder" ;;
          *)
            tested_layer "$TARGET"
            rank_of "$TESTED"
            if [ -z "$RANK" ] || [ "$RANK" -gt "$own" ]; then
              report "$inc" "$who reach only the tests of that layer and below"
            fi ;;
        esac ;;
      *:tests/*) report "$inc" "$who reaches tests/support only" ;;
      tools:tools/*|bench:bench/*) ;;
      tests:tools/sample_product/*)
        [ "$who" = tests/e2e ] || report "$inc" "only tests/e2e and tools reach the sample product" ;;
      *:tools/*|*:bench/*) report "$inc" "${TARGET%%/*} is reached from itself only" ;;
      *) product_rule "$inc" "$TARGET" "$own" "$who" ;;
    esac
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"@]*\)".*/\1/p' "$FILE")
}

cd "$ROOT"
while IFS= read -r FILE; do
  check_file
done < <(find platform base sysinfo report config engine ui app netlib tests tools bench -type f \
           \( -name '*.cpp' -o -name '*.c' -o -name '*.h' -o -name '*.rc' -o -name '*.in' \) | sort)

if [ "$bad" -ne 0 ]; then
  echo "check-layers: an include reaches where it may not; see the rules at the top of $0" >&2
  exit 1
fi
echo "check-layers: every include points down"
