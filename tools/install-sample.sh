#!/usr/bin/env bash
# install-sample.sh <build-dir>: installs a small sample "Vela" product into the current
# WINEPREFIX the way the product registers itself: files in the install directory and the
# App Paths "path" value.
set -euo pipefail
BUILD="$(cd "$1" && pwd)"
: "${WINEPREFIX:?WINEPREFIX must be set}"

INSTALL_WIN='C:\Program Files (x86)\Vela'
INSTALL="$WINEPREFIX/drive_c/Program Files (x86)/Vela"
mkdir -p "$INSTALL/Utils"
cp "$BUILD/bin/fixtures/Uninstall_signed.exe" "$INSTALL/Uninstall.exe"
cp "$BUILD/bin/fixtures/recorder_publisher.exe" "$INSTALL/duvudo.exe"
printf 'customization' > "$INSTALL/product"
for f in DovIVEd.dll ZURevid.dll 7z.dll; do
  if [ -f "$BUILD/bin/$f" ]; then cp "$BUILD/bin/$f" "$INSTALL/Utils/$f"; else printf 'sample' > "$INSTALL/Utils/$f"; fi
done
printf '[auto_run]\r\nopen=1\r\n' > "$INSTALL/config.set"

wine reg add 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\duvudo.exe' \
  /v path /t REG_SZ /d "$INSTALL_WIN" /f /reg:32 >/dev/null 2>&1
echo "$INSTALL_WIN"
