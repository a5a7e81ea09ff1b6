#!/usr/bin/env bash
# check-readme.sh [root]: the switches and exit codes that README.md lists for administrators are
# exactly those the program's code checks (HasSwitch/GetValue) and defines (the kExit constants).
set -euo pipefail
ROOT="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
README="$ROOT/README.md"

# The rows of the first table after a "### <heading>" line.
table_rows() {
  awk -v h="### $1" '
    $0 == h { inside = 1; next }
    inside && /^#/ { exit }
    inside && /^\|/ { seen = 1; print; next }
    inside && seen { exit }' "$README"
}

readme_switches="$(table_rows Switches | cut -d'|' -f2 | grep -oE '`/[A-Za-z]+`' | tr -d '`' | tr a-z A-Z | sort -u)"
code_switches="$(grep -rhoE '(HasSwitch|GetValue)\(L"/[A-Za-z]+"' "$ROOT"/{platform,base,sysinfo,report,config,engine,ui,app} \
  --include='*.cpp' --include='*.h' | grep -oE '/[A-Za-z]+' | tr a-z A-Z | sort -u)"
readme_codes="$(table_rows 'Exit codes' | cut -d'|' -f2 | grep -oE '^ *[0-9]+ *$' | tr -d ' ' | sort -u)"
code_codes="$(grep -hoE 'constexpr int kExit[A-Za-z]+ *= *[0-9]+' "$ROOT"/app/*.h | grep -oE '[0-9]+$' | sort -u)"

status=0
compare() {
  local what="$1" readme="$2" code="$3"
  if [ -z "$readme" ] || [ -z "$code" ]; then
    echo "check-readme: no $what found (README: '${readme//$'\n'/ }', code: '${code//$'\n'/ }')" >&2
    status=1
    return
  fi
  if [ "$readme" != "$code" ]; then
    echo "check-readme: the README's $what differ from the code's" >&2
    { diff <(echo "$readme") <(echo "$code") || true; } | sed -n 's/^</  only in the README:/p; s/^>/  only in the code:/p' >&2
    status=1
  fi
}
compare switches "$readme_switches" "$code_switches"
compare "exit codes" "$readme_codes" "$code_codes"
[ "$status" -ne 0 ] || echo "check-readme: switches ($(echo $code_switches)) and exit codes ($(echo $code_codes)) match"
exit "$status"
