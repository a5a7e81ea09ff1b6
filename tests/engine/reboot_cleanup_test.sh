#!/bin/sh
# reboot_cleanup_test.sh <build-dir> <reboot_plan.exe>: plans a reboot cleanup, simulates the
# reboot (a fresh wineserver boots the prefix: pending deletes, then RunOnce), and checks that
# nothing of the plan is left. The server is restarted exactly as scripts/wine-env.sh starts it,
# so later tests find it warm.
set -u
build="$(cd "$1" && pwd)"
helper="$2"
# The tree's prefix and the loader of its architecture.
. "$build/wine-env.sh"
root='C:\vela-reboot-test'
root_unix="$WINEPREFIX/drive_c/vela-reboot-test"
rm -rf "$root_unix"

restart_server() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  (wineserver -p </dev/null >/dev/null 2>&1 &)
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}

wine "$helper" plan "$root" </dev/null
rc=$?
if [ $rc -eq 0 ]; then
  restart_server
  wine "$helper" check "$root" </dev/null
  rc=$?
fi
rm -rf "$root_unix"
exit $rc
