# Sourced by test.sh and run.sh: one Wine prefix per build tree, a persistent warm wineserver,
# and a virtual display for the windows the program shows.
#   wine_env <build-dir>     exports WINEPREFIX, the loader and friends for that build tree
#                            (its wine-env.sh, written by CMake for the tree's architecture)
#   wine_up <build-dir>      creates the prefix once, starts Xvfb and the warm server
#   wine_server_down         stops the current tree's server
#   wine_down                stops the server, and Xvfb when we started it

wine_env() {
  local build; build="$(cd "$1" && pwd)"
  # shellcheck source=/dev/null
  . "$build/wine-env.sh"
}

_vela_start_xvfb() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then return 0; fi
  local n
  # VELA_XVFB_FIRST keeps side-by-side suites from racing for the same free number.
  for n in $(seq "${VELA_XVFB_FIRST:-91}" 130); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      (Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp </dev/null >/dev/null 2>&1 &)
      export DISPLAY=":$n"
      VELA_XVFB_DISPLAY="$n"
      local i
      for i in $(seq 1 50); do
        [ -e "/tmp/.X11-unix/X$n" ] && return 0
        sleep 0.1
      done
      return 0
    fi
  done
}

# The Chinese UI faces the skin asks for, served by the CJK font Debian installs, as a Chinese
# Windows would have them. Written once into the current prefix; the server is restarted so
# every later process sees them.
wine_font_replacements() {
  if grep -q '^"Microsoft YaHei"="WenQuanYi Micro Hei"' "$WINEPREFIX/user.reg" 2>/dev/null; then return 0; fi
  local reg; reg="$(mktemp --suffix=.reg)"
  printf '%s\r\n' 'Windows Registry Editor Version 5.00' '' \
    '[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]' \
    '"Microsoft YaHei"="WenQuanYi Micro Hei"' '"微软雅黑"="WenQuanYi Micro Hei"' '' |
    iconv -f UTF-8 -t UTF-16 >"$reg"
  wine regedit /S "$(winepath -w "$reg" 2>/dev/null)" </dev/null >/dev/null 2>&1 || true
  wineserver -w
  rm -f "$reg"
}

# Wine links the user's Desktop, Documents and the like to the Linux home folder. A test prefix
# keeps them to itself, so no run touches the host's files or another tree's runs.
wine_sandbox_user_folders() {
  local link
  for link in "$WINEPREFIX"/drive_c/users/*/*; do
    [ -L "$link" ] || continue
    rm -f "$link" && mkdir -p "$link"
  done
}

wine_up() {
  wine_env "$1"
  _vela_start_xvfb
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine: creating prefix $WINEPREFIX (once per build tree)"
    mkdir -p "$WINEPREFIX"
    wineboot -i </dev/null >/dev/null 2>&1 || true
    wineserver -w
  fi
  wine_sandbox_user_folders
  wine_font_replacements
  # Without a detached, already running server the first wine started under ctest spawns
  # Wine's service processes holding ctest's output pipe, and ctest never returns.
  (wineserver -p </dev/null >/dev/null 2>&1 &)
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}

wine_server_down() {
  if [ -n "${WINEPREFIX:-}" ]; then wineserver -k >/dev/null 2>&1 || true; fi
}

wine_down() {
  wine_server_down
  if [ -n "${VELA_XVFB_DISPLAY:-}" ]; then
    pkill -f "Xvfb :$VELA_XVFB_DISPLAY " >/dev/null 2>&1 || true
    rm -f "/tmp/.X$VELA_XVFB_DISPLAY-lock" "/tmp/.X11-unix/X$VELA_XVFB_DISPLAY"
  fi
}
