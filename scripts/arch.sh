# Sourced by test.sh and run.sh: which architectures this machine can run.
#   vela_x86_runs           true when the 32-bit Wine loader starts here
#   $VELA_X86_WHY_NOT       the reason, once vela_x86_runs said no (call it in this shell)

VELA_WINE32_LOADER="${VELA_WINE32_LOADER:-/usr/lib/wine/wine}"  # the wine32 package's loader
VELA_X86_WHY_NOT=""

vela_x86_runs() {
  local out
  # Some kernels refuse every 32-bit program ("Exec format error"): only starting the loader
  # tells, the installed packages do not.
  if out="$("$VELA_WINE32_LOADER" --version 2>&1 </dev/null)"; then return 0; fi
  VELA_X86_WHY_NOT="the 32-bit Wine loader $VELA_WINE32_LOADER does not start here ($(printf '%s' "$out" | tail -n1 | sed 's/^.*: //'))"
  return 1
}

