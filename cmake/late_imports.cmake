# System libraries that are not known DLLs. Uninstall.exe runs elevated from a folder under
# %TEMP%; imported the usual way, they would be looked up beside the program before start-up can
# restrict the search. Uninstall.exe loads them late (delay-load), on first call, after
# RestrictLibrarySearch; every other program links them as usual. comctl32 is not among them: the
# manifest names it, so it comes from the side-by-side store, never from the search path.
#
# ${VELA_SYS_<lib>} is what a library links for <lib>: the delay-import library in a program with
# the property VELA_LATE_IMPORTS set, the plain one otherwise.
set(VELA_LATE_DLLS
  crypt32=CRYPT32.dll gdiplus=gdiplus.dll iphlpapi=IPHLPAPI.DLL secur32=Secur32.dll
  urlmon=urlmon.dll version=VERSION.dll windowscodecs=WindowsCodecs.dll wininet=WININET.dll wintrust=WINTRUST.dll)
set(VELA_LATE_DIR ${CMAKE_BINARY_DIR}/late)
file(MAKE_DIRECTORY ${VELA_LATE_DIR})
set(VELA_LATE_LIBS "")
foreach(pair ${VELA_LATE_DLLS})
  string(REPLACE "=" ";" parts ${pair})
  list(GET parts 0 lib)
  list(GET parts 1 dll)
  set(implib ${CMAKE_FIND_ROOT_PATH}/lib/lib${lib}.a)
  if(NOT EXISTS ${implib})
    message(FATAL_ERROR "no import library ${implib}")
  endif()
  set(out ${VELA_LATE_DIR}/lib${lib}_late.a)
  add_custom_command(OUTPUT ${out}
    COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/make-late-import-lib.sh ${CMAKE_NM} ${CMAKE_DLLTOOL} ${CMAKE_OBJCOPY}
            ${implib} ${dll} ${out} ${VELA_ARCH}
    DEPENDS ${CMAKE_SOURCE_DIR}/scripts/make-late-import-lib.sh
    VERBATIM)
  list(APPEND VELA_LATE_LIBS ${out})
  set(VELA_SYS_${lib} "$<IF:$<BOOL:$<TARGET_PROPERTY:VELA_LATE_IMPORTS>>,${out},${lib}>")
endforeach()
add_custom_target(vela_late_import_libs DEPENDS ${VELA_LATE_LIBS})

