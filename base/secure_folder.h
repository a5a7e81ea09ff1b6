// Folders the elevated process fills and later trusts (the run folder, the unpack folder, the
// holding folder) live under the user's %TEMP%, where any process of the user can write. Each is
// made with its own descriptor at creation, so no standard process can plant or swap a file in it.
#pragma once
#include <windows.h>
#include <string>

// Owner Administrators; full control for Administrators and SYSTEM only, inherited by files and
// subfolders; the DACL protected, so nothing of the parent's (the user's) entries comes in.
extern const wchar_t kAdminOnlyFolderSddl[];

// The descriptor made from kAdminOnlyFolderSddl; null on failure. Free it with LocalFree.
PSECURITY_DESCRIPTOR NewAdminOnlyFolderDescriptor();

// Creates `path` with that descriptor and logs the folder and the SDDL. A name that exists
// already is never taken over: false, with ERROR_ALREADY_EXISTS as the last error.
bool CreateAdminOnlyFolder(const std::wstring& path);
