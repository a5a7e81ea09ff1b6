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

// Who besides Administrators, SYSTEM and TrustedInstaller may change a folder. Anyone else who
// may write to it, delete in it, take ownership of it or change its DACL could plant what an
// elevated run later loads, or redirect what it hands to the next boot.
struct FolderGuard {
    bool readable = false;      // the descriptor could be read at all
    bool ownerTrusted = false;  // owned by Administrators, SYSTEM or TrustedInstaller
    bool othersMayChange = false;
    std::wstring who;           // the first other SID that may, in SDDL form
};
FolderGuard InspectFolderDescriptor(PSECURITY_DESCRIPTOR descriptor);
// The same from a descriptor's SDDL text.
FolderGuard InspectFolderSddl(const wchar_t* sddl);
// Reads the descriptor of the folder open as `folder` (READ_CONTROL) and inspects it.
FolderGuard InspectFolder(HANDLE folder);
// Only Administrators, SYSTEM or TrustedInstaller can change it: the rule for folders the run
// trusts without making them itself.
inline bool OnlyAdminsMayChange(const FolderGuard& guard) {
    return guard.readable && guard.ownerTrusted && !guard.othersMayChange;
}

// Whether this system keeps the descriptors it is given: a fresh folder made with the
// administrators-only descriptor reads back as such. Where it does not (Wine makes every
// descriptor up from the file's Unix mode), no folder's descriptor can tell who may change it.
// Probed once per process, in the system's temporary folder.
bool FolderDescriptorsAreKept();
