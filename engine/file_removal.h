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

// Deletes one file (read-only too); when it cannot, moves it into the holding folder and
// registers that path for deletion at reboot (its own path when it cannot be moved). Refused
// when a folder on its way from the user's profile folder is a link. True when the file is gone.
bool DeleteFileOrPend(const wchar_t* path);
// Deletes one file or one folder with its content; false, and the path appended to
// `leftovers`, when it still exists afterwards.
bool DeleteItem(const wchar_t* path, LeftoverList& leftovers);
// Deletes a folder recursively, calling `tick` once per file met, deleted or not. A file that
// cannot be deleted is moved by its handle into the holding folder (that path goes to
// `leftovers`), else it is kept under its own path; what stays is appended to `leftovers`.
void DeleteTree(const wchar_t* path, LeftoverList& leftovers, const DeleteTick& tick);
// Deletes a folder recursively without leftovers; files in use go at reboot. Refused, with a
// log line, when a folder on its way from the user's profile folder is a link.
void DeleteFolderRecursive(const wchar_t* path);
// What DeleteFileOrPend and DeleteFolderRecursive refuse before they touch anything, logged as
// they log it: a dry run's plan leaves out what they would not remove.
bool FileDeleteRefused(const wchar_t* path);
bool FolderDeleteRefused(const wchar_t* path);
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

// Creates a folder this program owns (the holding folder); true when it exists afterwards.
bool CreateHoldingFolder(const std::wstring& folder);
// Receives every entry's fate (removed, deferred, kept) from every delete of this process.
using RemovalReporter = std::function<void(const removal::ItemReport&)>;
void SetRemovalReporter(RemovalReporter reporter);

// The holding folder for a path: the temporary folder on the Windows drive, the hidden
// "X:\.temp" elsewhere (created here).
std::wstring HoldingFolderFor(const wchar_t* path);
// One reboot-batch line for a command and a path as cmd reads it, CR LF included; empty when
// the path cannot be written safely.
std::string FormatBatchLine(const char* command, const std::wstring& path);
