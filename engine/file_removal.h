// Deleting the product's files and folders; what is locked is moved aside and left to the next
// boot (pending deletes, then a batch file under RunOnce).
#pragma once
#include <windows.h>
#include <functional>
#include <string>
#include <vector>
#include "base/removal_walker.h"

// Full paths that still existed after a deletion attempt, in the order they were met.
using LeftoverList = std::vector<std::wstring>;
// Called once per file met by DeleteTree; may be empty.
using DeleteTick = std::function<void()>;

// A junction or directory symbolic link: removed as it stands, never walked into.
bool IsDirectoryLink(DWORD attributes);

// Two kinds of places. Machine places (the install directory, the common shell folders, the
// run's own folders) are worked on with the run's rights, and what is locked there goes to the
// next boot. User places (the profile's shortcuts and local data) are worked on with the user's
// own rights (platform::UserRights), so a link the user made there leads only where the user may
// go, and nothing in them is handed to the boot.

// Deletes one file (read-only too) in a machine place; when it cannot, moves it into the holding
// folder and registers that path for deletion at reboot (its own path when it cannot be moved
// and it lies in a machine place). True when the file is gone.
bool DeleteFileOrPend(const wchar_t* path);
// Deletes one file, or one folder with its content, in a user place, with the user's rights;
// what is in use stays ("keep ...: in use"). True when the file is gone.
bool DeleteUserFile(const wchar_t* path);
void DeleteUserFolder(const wchar_t* path);
// Deletes one file or one folder with its content; false, and the path appended to
// `leftovers`, when it still exists afterwards.
bool DeleteItem(const wchar_t* path, LeftoverList& leftovers);
// Deletes a folder recursively, calling `tick` once per file met, deleted or not. A file that
// cannot be deleted is moved by its handle into the holding folder (that path goes to
// `leftovers`), else it is kept under its own path; what stays is appended to `leftovers`.
void DeleteTree(const wchar_t* path, LeftoverList& leftovers, const DeleteTick& tick);
// Deletes a folder of a machine place recursively without leftovers; files in use go at reboot.
void DeleteFolderRecursive(const wchar_t* path);
// Deletes a file, link or folder tree now; nothing is handed to the boot. True when it is gone.
bool RemoveNow(const wchar_t* path);
// Chooses, by name, the top-level folders DeleteByExtension may enter.
using FolderFilter = std::function<bool(const wchar_t* name)>;
// Deletes every file directly in `folder` whose extension equals `extension` (e.g. L".tmp"), and
// every such file at any depth below the top-level folders `enter` accepts (none when empty).
// Links are never entered.
void DeleteByExtension(const wchar_t* folder, const wchar_t* extension, const FolderFilter& enter = FolderFilter());
// Deletes the items named by the value names of HKLM\`subKey`, relative to `installDir`.
void DeleteRegisteredFiles(const wchar_t* installDir, const wchar_t* subKey,
                           LeftoverList& leftovers);
// Renames a file or folder to a fresh name in the holding folder of its drive.
bool MoveToHolding(const wchar_t* path, std::wstring* target);
// The reboot cleanup of everything in `leftovers` (emptied), then of the install directory.
void ScheduleLeftovers(LeftoverList& leftovers, const wchar_t* installDir);
// How many items this process has handed to the next boot (pending deletes, the RunOnce batch).
int RebootItemCount();
// A file whose hand-over to the boot is not counted: the waiting bootstrap's own program.
void SetUncountedRebootItem(const std::wstring& path);
// Removes "Arden\Duvoverozi\Uninstall.exe" under the program files folder, and its folders
// when they are empty.
void RemoveLegacyUninstaller();

// Boot-time deletes and batch lines name only paths inside these: the holding folders (added
// as they are made), the run folder, and the install directory when no standard user may change
// it. A path elsewhere is kept ("keep ...: not handed to the next boot ...").
void AddMachinePlace(const std::wstring& folder);
bool IsInMachinePlace(const std::wstring& path);
void ForgetMachinePlaces();  // tests
// Paths whose hand-over to the boot was refused since the last call, for the run record.
std::vector<std::wstring> TakeRefusedBootItems();
// Hands the holding folders made since the last reboot cleanup to the boot (or removes them when
// empty): the ready run's end moves its own program aside after ScheduleLeftovers has run.
void FinishHoldingFolders();
// Receives every entry's fate (removed, deferred, kept) from every delete of this process.
using RemovalReporter = std::function<void(const removal::ItemReport&)>;
void SetRemovalReporter(RemovalReporter reporter);

// The holding folder of this run for a path's drive, made on first use: a fresh administrators-
// only folder in the system's temporary folder on the Windows drive; elsewhere the hidden
// "X:\.temp" when this run makes it or no standard user can change it, else a fresh folder in
// the drive's root. Empty when none can be made.
std::wstring HoldingFolderFor(const wchar_t* path);
// One reboot-batch line for a command and a path as cmd reads it, CR LF included; empty when
// the path cannot be written safely.
std::string FormatBatchLine(const char* command, const std::wstring& path);
