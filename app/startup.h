// Start-up: the run chosen from the command line, and the pieces of it tests drive alone.
#pragma once
#include <windows.h>
#include <functional>
#include <string>

class CCommandParser;

// Limits where libraries loaded by name are searched: the system folder only where Windows can,
// otherwise at least not the working directory. Called first, before anything loads a library.
void RestrictLibrarySearch();

// Exit codes of a run, as deployment tools read them (the Windows Installer's values).
constexpr int kExitRemoved = 0;
constexpr int kExitRemovedRebootNeeded = 3010;  // files left for the next boot
constexpr int kExitRefused = 1602;              // refused: bad call token, another instance, cancelled
constexpr int kExitFailed = 1603;               // damaged installation or engine
// How long "/S /WAIT" waits for the ready run it started.
constexpr DWORD kWaitForReadyRunMs = 30 * 60 * 1000;

// Runs the whole process's life. The ready run exits with one of the codes above; the bootstrap
// exits with 0, or with "/WAIT" with the ready run's code (its own refusal or failure too).
int RunStartup(HINSTANCE instance, const wchar_t* commandLine);

// "{XXXXXXXX-XXXX-xxxx-XXXX-XXXXXXXXXXXX}.tmp": the third group in lower case.
std::wstring MakeRunFolderName(const GUID& guid);
// The first of up to 10 fresh names under tempDir that does not exist yet, created.
bool PickRunFolder(const std::wstring& tempDir, const std::function<GUID()>& nextGuid,
                   std::wstring& folder);
// True when `folder` is a run folder the bootstrap makes: directly in `tempDir` and named
// "{GUID}.tmp" in the run-folder form. Otherwise false, and `reason` says why.
bool IsOwnRunFolder(const std::wstring& folder, const std::wstring& tempDir, std::wstring* reason);
// "mufflet" enciphered under this machine's MID; empty when it cannot be made.
std::wstring MakeChkToken();
// False only for a silent ready run whose "/CHK" value is not this machine's token.
bool PassesCallCheck(const CCommandParser& parser);
// lpCmdLine + "  /READYUNINSTALL", and in a silent run "  /CHK=" + token.
std::wstring BuildReadyCommandLine(const wchar_t* commandLine, bool silent, const std::wstring& token);
#include "base/paths.h"
