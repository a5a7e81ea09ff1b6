#!/bin/sh
# reboot_test.sh <build-dir> <e2e_test.exe> <e2e_after_reboot.exe>: a silent uninstall of the sample product, then a
# simulated reboot (a fresh wineserver boots the prefix: pending deletions, then RunOnce), then
# the check that nothing of the product is left. The server is restarted exactly as
# scripts/wine-env.sh starts it, so later tests find it warm.
set -u
build="$(cd "$1" && pwd)"
program="$2"
check="$3"
# The tree's prefix and the loader of its architecture.
. "$build/wine-env.sh"

wine "$program" --gtest_filter='SampleProduct.SilentUninstall*' </dev/null
rc=$?
if [ $rc -eq 0 ]; then
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  (wineserver -p </dev/null >/dev/null 2>&1 &)
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
  wine "$check" </dev/null
  rc=$?
fi
exit $rc
