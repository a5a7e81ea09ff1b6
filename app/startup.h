// Start-up: the run chosen from the command line, and the pieces of it tests drive alone.
#pragma once
#include <windows.h>
#include <functional>
#include <string>
#include "app/exit_codes.h"
#include "sysinfo/machine_id.h"

class CCommandParser;

// Limits where libraries loaded by name are searched: the system folder only where Windows can,
// otherwise at least not the working directory. Called first, before anything loads a library.
void RestrictLibrarySearch();

// How long "/S /WAIT" waits for the ready run it started.
constexpr DWORD kWaitForReadyRunMs = 30 * 60 * 1000;

// Runs the whole process's life. The ready run exits with one of the codes of exit_codes.h; the
// bootstrap exits with 0, or with "/S /WAIT" with the ready run's code (its own failure too). A
// silent ready run without a valid "/CHK" ends with 0 ("illegal call"). DecideOutcome
// (app/run_outcome.h) picks the code and writes nothing itself; the result file is written at the
// end through WriteOutcomeFiles (a bootstrap first writes one that says the run has started).
int RunStartup(HINSTANCE instance, const wchar_t* commandLine);
// "{XXXXXXXX-XXXX-xxxx-XXXX-XXXXXXXXXXXX}.tmp": the third group in lower case.
std::wstring MakeRunFolderName(const GUID& guid);
// The first of up to 10 fresh names under tempDir that could be created new, with the
// administrators-only descriptor; an existing name is never reused.
bool PickRunFolder(const std::wstring& tempDir, const std::function<GUID()>& nextGuid,
                   std::wstring& folder);
// True when `folder` is a run folder the bootstrap makes: directly in `tempDir`, named
// "{GUID}.tmp" in the run-folder form, a folder rather than a link, and, where the system keeps
// descriptors, carrying the one the bootstrap gives it (RunFolderDescriptorRefusal). Otherwise
// false, and `reason` says why.
bool IsOwnRunFolder(const std::wstring& folder, const std::wstring& tempDir, std::wstring* reason);
// Why `descriptor` is not a run folder's: it must be owned by Administrators or SYSTEM, let
// nobody else change the folder, and keep its entries protected from the parent's. Empty when
// it is one.
std::wstring RunFolderDescriptorRefusal(PSECURITY_DESCRIPTOR descriptor);
// "mufflet" enciphered under this machine's MID; empty when it cannot be made. `cache`: whether
// the MID may be cached (not in a dry run).
std::wstring MakeChkToken(MidCache cache);
// False only for a silent ready run whose "/CHK" value is not this machine's token.
bool PassesCallCheck(const CCommandParser& parser, MidCache cache);
// lpCmdLine + "  /READYUNINSTALL", in a silent run "  /CHK=" + token, then "  /RUNID=" + runId:
// whoever reads the copy's command line finds "/S  /READYUNINSTALL  /CHK=..." as it has always
// been, the run's id after it.
std::wstring BuildReadyCommandLine(const wchar_t* commandLine, bool silent, const std::wstring& token,
                                   const std::wstring& runId);
// A fresh run id: a GUID in braces, upper case.
std::wstring MakeRunId();
// True for a run id's form, and only for it: it goes into the result file as it stands.
bool IsRunId(const std::wstring& text);
#include "base/paths.h"
