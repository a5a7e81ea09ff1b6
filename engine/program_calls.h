// Starting the product's programs (and the uninstaller's own copy).
#pragma once

#include <windows.h>

// Starts `path` with `commandLine` (CreateProcess, never the shell). With checkSign the file must be
// publisher-signed, and it is held against writes, renames and deletes from the check until the
// process is made; with wait the call waits at most timeoutMs (0: no wait). Running instances
// of the same file are ended first, unless `fresh` says the file was just made where no process
// could have started it (a list of every process is then not needed). True when the process was
// started; then, when `process` is given, it receives the process handle, which the caller closes.
bool RunProgram(const wchar_t* path, const wchar_t* commandLine, bool checkSign, bool wait,
                unsigned long timeoutMs, HANDLE* process = nullptr, bool fresh = false);

// The start itself, without ending running instances or logging: refuses an empty, too long or
// missing path and, with checkSign, a file that is not publisher-signed.
bool StartProgram(const wchar_t* path, const wchar_t* commandLine, bool checkSign, bool wait,
                  unsigned long timeoutMs, HANDLE* process = nullptr);
