#!/bin/sh
# fault_matrix.sh <build-dir> <fault_matrix.exe>: every row of the fault matrix, then a simulated
# reboot (a fresh wineserver boots the prefix: pending deletions, then RunOnce), then the check
# that the reboot finished every removal, which prints the table. The server is restarted exactly
# as scripts/wine-env.sh starts it, so later tests find it warm.
set -u
build="$(cd "$1" && pwd)"
program="$2"
# The tree's prefix and the loader of its architecture.
. "$build/wine-env.sh"

wine "$program" --gtest_filter='FaultMatrix.Run' </dev/null
rc=$?
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
(wineserver -p </dev/null >/dev/null 2>&1 &)
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
if [ $rc -eq 0 ]; then
  wine "$program" --gtest_filter='FaultMatrix.AfterReboot' </dev/null
  rc=$?
fi
exit $rc
