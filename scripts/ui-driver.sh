# Sourced by run.sh --ui: answers the interactive uninstall's screens with real X input, as a
# person at the screen would, and photographs them.
#   ui_drive <log file> <install dir's Uninstall.exe> <screenshot folder>
# The pages are told apart by what the program writes to its log; the controls are clicked at
# their places in the window's layout.

# The visible X window of Wine's "uninstall.exe" with the given size: "X Y" of its top-left.
_ui_window_at() {
  local want_w="$1" want_h="$2" id
  for id in $(xdotool search --onlyvisible --class 'uninstall.exe' 2>/dev/null); do
    local X="" Y="" WIDTH="" HEIGHT=""
    eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
    if [ "$WIDTH" = "$want_w" ] && [ "$HEIGHT" = "$want_h" ]; then
      echo "$X $Y"
      return 0
    fi
  done
  return 1
}

# Waits up to $2 seconds for the command $1 to succeed.
_ui_wait() {
  local i
  for i in $(seq 1 $(( $2 * 5 ))); do
    if eval "$1"; then return 0; fi
    sleep 0.2
  done
  return 1
}

_ui_click() {
  xdotool mousemove "$1" "$2"
  sleep 0.3
  xdotool click 1
}

_ui_shot() {  # x y w h file
  import -window root -crop "$3x$4+$1+$2" +repage "$5"
}

_ui_log_has() { grep -aq "$2" "$1" 2>/dev/null; }

_ui_last_progress() {
  grep -ao 'Progress: [0-9]*' "$1" 2>/dev/null | awk '{ if ($2 > m) m = $2 } END { print m + 0 }'
}

ui_drive() {
  local log="$1" exe="$2" shots="$3" pos x y bx by
  if ! _ui_wait '_ui_window_at 450 491 >/dev/null' 90; then
    echo "   the main window did not appear"
    return 1
  fi
  sleep 2  # the start animation has played
  pos="$(_ui_window_at 450 491)"; x="${pos% *}"; y="${pos#* }"
  echo "   page A at ($x, $y): \"立即卸载\" and \"保留壁纸数据\" checked"
  _ui_shot "$x" "$y" 450 491 "$shots/page_a.png"

  # A second instance while this one runs: it raises this window and shows its own box.
  wine "$exe" </dev/null >/dev/null 2>&1 &
  local second=$!
  if _ui_wait '_ui_window_at 381 183 >/dev/null' 60; then
    sleep 1.5
    pos="$(_ui_window_at 381 183)"; bx="${pos% *}"; by="${pos#* }"
    echo "   a second instance shows its message box at ($bx, $by); clicking \"确定\""
    _ui_shot "$bx" "$by" 381 183 "$shots/message_box.png"
    _ui_click $(( bx + 225 + 59 )) $(( by + 126 + 16 ))
  else
    echo "   the second instance showed no message box"
  fi
  wait "$second" 2>/dev/null || true
  sleep 1

  echo "   unchecking \"保留壁纸数据\", clicking \"立即卸载\""
  _ui_click $(( x + 47 + 8 )) $(( y + 433 + 8 ))
  sleep 0.5
  _ui_click $(( x + 141 + 78 )) $(( y + 333 + 22 ))
  if _ui_wait '[ "$(_ui_last_progress "$log")" -ge 30 ]' 120; then
    sleep 0.5
    echo "   page B at $(_ui_last_progress "$log")%"
    _ui_shot "$x" "$y" 450 491 "$shots/page_b.png"
  fi
  if ! _ui_wait '_ui_log_has "$log" "uninstall end callback"' 600; then
    echo "   the removal did not end"
    return 1
  fi
  sleep 2  # the finished animation has played
  echo "   page C: \"期待下次再会~\"; clicking \"卸载完成\""
  _ui_shot "$x" "$y" 450 491 "$shots/page_c.png"
  _ui_click $(( x + 151 + 78 )) $(( y + 354 + 22 ))
}
