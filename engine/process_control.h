// Ending the product's processes and service before its files are removed.
#pragma once
#include <windows.h>

// How long KillProcessesInInstallPath waits for the product to quit on its own.
constexpr DWORD kQuitPollBoundMs = 30000;

// Enables "SeDebugPrivilege" in the process token; the adjust result.
bool EnableDebugPrivilege();
// The image path of a process (long form) into `buffer` (at least 100 characters); its length,
// or 0 when it cannot be read (logged).
int GetProcessImagePath(DWORD processId, wchar_t* buffer, DWORD size);
// True when a process runs whose image path equals `path` (fullPath) or whose file name equals
// the file name of `path` (!fullPath), without regard to case.
bool IsProcessRunning(const wchar_t* path, bool fullPath);
// Ends every process whose image lies inside `folder`, never the own process or its parent.
void KillMultiProcesses(const wchar_t* folder, int* count = nullptr);
// Ends every running process whose image is this very file; returns how many were ended.
int KillProcessByPath(const wchar_t* path);
// Ends every process that has the install directory's "Utils\VelaHp.dll" loaded.
void KillHookHosts(const wchar_t* installDir);
// Asks the product to quit, waits for its host and browser processes (at most pollBoundMs),
// ends whatever still runs from the install directory and re-applies the desktop wallpaper.
void KillProcessesInInstallPath(const wchar_t* installDir, DWORD pollBoundMs = kQuitPollBoundMs);
// Stops and deletes the product's service; true when the deletion succeeded.
bool StopAndDeleteService(const wchar_t* serviceName);
// Applies the Windows desktop wallpaper again so the product's last frame does not stay.
void RestoreDesktopWallpaper();
