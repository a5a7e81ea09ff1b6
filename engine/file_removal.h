// Deleting the product's files and folders; what is locked is moved aside and left to the next
// boot (pending deletes, then a batch file under RunOnce).
#pragma once
#include <windows.h>
#include <functional>
#include <string>
#include <vector>
#include "base/removal_walker.h"

class HeldFolder;

// Full paths that still existed after a deletion attempt, in the order they were met.
using LeftoverList = std::vector<std::wstring>;
// Called once per file met by a removal; may be empty.
using DeleteTick = std::function<void()>;
// Receives each entry's fate (removed, deferred, kept) from a removal; may be empty.
using ItemReporter = std::function<void(const removal::ItemReport&)>;
// Chooses, by name, the top-level folders a removal by extension may enter.
using FolderFilter = std::function<bool(const wchar_t* name)>;

// A junction or directory symbolic link: removed as it stands, never walked into.
bool IsDirectoryLink(DWORD attributes);

// Two kinds of places, one type each. Every removal walks the tree once (removal::RemoveTree):
// links at any depth are removed as links, never entered.

// Machine places (the install directory, the common shell folders, the run's own folders) are
// worked on with the run's rights, and what is locked there goes to the next boot.
class MachinePlace {
public:
    explicit MachinePlace(ItemReporter report = ItemReporter()) : report_(std::move(report)) {}

    // Removes a file, link or folder tree. A file that cannot go now is moved into the holding
    // folder and handed to the boot at once (under its own path when it cannot be moved), then
    // the folders it kept. True when the path is gone.
    bool Remove(const std::wstring& path) const;
    // One entry of the install directory, whose leftovers the reboot plan hands over together
    // (ScheduleLeftovers): a folder's locked files are moved aside by their handle as the walk
    // meets them, a locked file on its own stays; what stays is appended to `leftovers`. Every
    // deleted file is logged. True when the path is gone.
    bool RemoveForRebootPlan(const std::wstring& path, LeftoverList& leftovers,
                             const DeleteTick& tick = DeleteTick()) const;
    // The same for an entry named inside a folder the run holds (the install directory). Without
    // `mayMoveAside` (a folder others may change) nothing is moved aside or left for the boot:
    // what is in use stays ("keep ...: in use") and nothing is appended to `leftovers`.
    bool RemoveForRebootPlan(const removal::ChildRoot& root, LeftoverList& leftovers, const DeleteTick& tick,
                             bool mayMoveAside) const;
    // Every file directly in `folder` whose extension equals `extension` (e.g. L".tmp"), and every
    // such file at any depth below the top-level folders `enter` accepts (none when empty); a
    // locked one is handed to the boot at once.
    void RemoveByExtension(const std::wstring& folder, const wchar_t* extension,
                           const FolderFilter& enter = FolderFilter()) const;
    // The same in the held folder `folder`, reached by its handle; `mayPend` as above.
    void RemoveByExtension(const HeldFolder& folder, const wchar_t* extension, const FolderFilter& enter,
                           bool mayPend) const;
    // Removes a file, link or folder tree now; nothing is handed to the boot. True when it is gone.
    bool RemoveNow(const std::wstring& path) const;

private:
    ItemReporter report_;
};

// User places (the profile's shortcuts and local data) are worked on with the user's own rights
// (platform::UserRights), so a link the user made there leads only where the user may go, and
// nothing in them is handed to the boot: what is in use stays ("keep ...: in use").
class UserPlace {
public:
    explicit UserPlace(ItemReporter report = ItemReporter()) : report_(std::move(report)) {}

    // Removes a file, link or folder tree. True when the path is gone.
    bool Remove(const std::wstring& path) const;

private:
    ItemReporter report_;
};

// Renames a file or folder to a fresh name in the holding folder of its drive. Whatever is moved
// there is given, by its handle, the administrators-only owner and descriptor before anything
// hands it to the boot: its former owner could otherwise empty a moved folder and make it a link.
bool MoveToHolding(const wchar_t* path, std::wstring* target);
// The same for a path below the held folder `below`, every folder on the way opened from it.
bool MoveToHolding(const HeldFolder& below, const std::wstring& path, std::wstring* target);
// The reboot cleanup of everything in `leftovers` (emptied), then of the install directory.
void ScheduleLeftovers(LeftoverList& leftovers, const wchar_t* installDir);
// The same with the install directory held: what lies in it is reached through its handle.
void ScheduleLeftovers(LeftoverList& leftovers, HeldFolder& installDir);

// Boot-time deletes and batch lines name only paths inside these: the entries directly in the
// holding folders (added as they are made), the run folder, and the install directory when no
// standard user may change it. A path elsewhere is kept ("keep ...: not handed to the next
// boot ...").
void AddMachinePlace(const std::wstring& folder);
bool IsInMachinePlace(const std::wstring& path);
void ForgetMachinePlaces();  // tests
// Paths whose hand-over to the boot was refused since the last call, for the run record.
std::vector<std::wstring> TakeRefusedBootItems();
// Hands the holding folders made since the last reboot cleanup to the boot (or removes them when
// empty): the ready run's end moves its own program aside after ScheduleLeftovers has run.
void FinishHoldingFolders();

// The holding folder of this run for a path's drive, made on first use: a fresh administrators-
// only folder in the system's temporary folder on the Windows drive; elsewhere the hidden
// "X:\.temp" when this run makes it or no standard user can change it, else a fresh folder in
// the drive's root. Empty when none can be made.
std::wstring HoldingFolderFor(const wchar_t* path);
// One reboot-batch line for a command and a path as cmd reads it, CR LF included; empty when
// the path cannot be written safely.
std::string FormatBatchLine(const char* command, const std::wstring& path);
