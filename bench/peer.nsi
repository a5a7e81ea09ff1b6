; The delete step's peer: an uninstaller made with NSIS that removes a tree with RMDir /r and
; writes its own log, with the step's time in microseconds. bench/run.sh builds it with
;   makensis -DTARGET=x86-unicode|amd64-unicode -DOUTFILE=<setup.exe> peer.nsi
; runs the setup once (it writes peer_uninst.exe beside itself), then the uninstaller with
;   peer_uninst.exe /S _?=<tree>
Target ${TARGET}
Name "BenchPeer"
OutFile "${OUTFILE}"
RequestExecutionLevel user
SilentInstall silent
InstallDir "$TEMP\BenchPeer"

Section
  WriteUninstaller "$EXEDIR\peer_uninst.exe"
SectionEnd

Section "Uninstall"
  FileOpen $9 "$TEMP\peer_uninst.log" a
  FileWrite $9 "start delete $INSTDIR$\r$\n"
  System::Call 'kernel32::QueryPerformanceCounter(*l .r0)'
  RMDir /r "$INSTDIR"
  System::Call 'kernel32::QueryPerformanceCounter(*l .r1)'
  System::Call 'kernel32::QueryPerformanceFrequency(*l .r2)'
  System::Int64Op $1 - $0
  Pop $3
  System::Int64Op $3 * 1000000
  Pop $3
  System::Int64Op $3 / $2
  Pop $3
  FileWrite $9 "end delete $INSTDIR us=$3$\r$\n"
  FileClose $9
SectionEnd
