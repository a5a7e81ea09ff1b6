// The product's own uninstall hooks: exports of its DLLs and its programs, each called only
// after the file has passed the signer check (unless the caller has checked already).
#pragma once
#include <string>

// Every hook below takes `dryRun`: a dry run loads and starts nothing (loading runs the file's
// code); the signer check alone decides whether the hook would be called, and the call is recorded
// as planned.

// Loads `path`, calls `exportName(argument)` (stdcall, one wide text) and frees it.
void CallDllFunction(const wchar_t* path, const char* exportName, const wchar_t* argument, bool checkSign,
                     bool dryRun);
// The run_list shape: `exportName(argument, buffer, size)` returns the size it needs; a positive
// count gets a second call with a buffer of count+1 characters. Returns the buffer's text.
std::wstring CallDllInterfaceEx(const wchar_t* path, const char* exportName, const wchar_t* argument,
                                bool checkSign, bool dryRun);

// The hooks the product lists under its App Paths key: "run_list" and "file_pe".
void RunRunListHooks(const wchar_t* installDir, bool dryRun);
void RunFilePeHooks(const wchar_t* installDir, bool dryRun);
// A run_list program's command line: "<data> --PRODUCT=<product> --PID="<pid>"", the id quoted
// and stripped of quotes and trailing backslashes; an empty id stays "--PID=", unquoted.
std::wstring RunListCommandLine(const std::wstring& data, const std::wstring& product, const std::wstring& pid);
// Starts a hook program with RunProgram (signer check first when asked) and records the call
// with its exit code; a dry run records it as planned and starts nothing.
void RunHookProgram(const wchar_t* path, const wchar_t* commandLine, bool checkSign, bool wait,
                    unsigned long timeoutMs, bool dryRun);
// Whether the hook at `path` may be called: its folders below the install directory must be
// protected (HookFolderProtected); one that is not is recorded as not called.
bool HookPlaceAllowed(const wchar_t* installDir, const std::wstring& path);
// "Uninst" of the wallpaper helper DLL.
void CallHelperDll(const wchar_t* installDir, bool dryRun);

// "Utils\rundll64.exe" on a 64-bit Windows, else "Utils\rundll.exe", inside installDir.
std::wstring RundllLauncherPath(const wchar_t* installDir);
// How long a rundll item waits for its launcher: WaitTime, at most 60 s; 0 does not wait, and a
// negative value waits 50 s.
unsigned long RundllWaitMs(int waitTime);
