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
// Who besides them may rename or replace what lies below a folder on the way to a place: anyone
// who may delete the folder itself or its children, or change its DACL or owner. (Writing into an
// ancestor adds names beside the way, which changes nothing on it.)
FolderGuard InspectAncestorDescriptor(PSECURITY_DESCRIPTOR descriptor);
FolderGuard InspectAncestorSddl(const wchar_t* sddl);
// Reads the descriptor of the folder open as `folder` (READ_CONTROL) and inspects it.
FolderGuard InspectFolder(HANDLE folder);
// Only Administrators, SYSTEM or TrustedInstaller can change it: the rule for folders the run
// trusts without making them itself.
inline bool OnlyAdminsMayChange(const FolderGuard& guard) {
    return guard.readable && guard.ownerTrusted && !guard.othersMayChange;
}

// A place the run did not make (the install directory, a folder a hook comes from) is protected
// when only Administrators, SYSTEM and TrustedInstaller may change it, and no one else may rename
// it or a folder on its way from the drive root. With `from` (a place already judged, which
// `folder` lies below), only the folders below `from` down to `folder` are judged, each in full.
// Each folder is opened from the one above it, never through a link.
struct PlaceVerdict {
    bool isProtected = false;
    // This system keeps no file descriptors (Wine): nothing could be told, and the verdict says
    // protected only because no rule can be checked.
    bool unknowable = false;
    std::wstring why;  // for the log, when not protected: the folder and what others may do there
};
PlaceVerdict InspectPlace(const std::wstring& folder, const std::wstring& from = std::wstring());

// Where descriptors are read from. Wine keeps none, so tests put in a reader that gives chosen
// folders a descriptor (SDDL); an empty answer reads the folder's own. Returns the former one.
using DescriptorReader = std::wstring (*)(const std::wstring& path);
DescriptorReader SetDescriptorReader(DescriptorReader reader);

// Whether this system keeps the descriptors it is given: a fresh folder made with the
// administrators-only descriptor reads back as such. Where it does not (Wine makes every
// descriptor up from the file's Unix mode), no folder's descriptor can tell who may change it.
// Probed once per process, in the system's temporary folder.
bool FolderDescriptorsAreKept();
