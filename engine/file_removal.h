// Deleting the product's files and folders; what is locked is moved aside and left to the next
// boot through the run's boot plan (engine/boot_plan.h).
#pragma once
#include <windows.h>
#include <functional>
#include <string>
#include <vector>
#include "base/removal_walker.h"

class BootPlan;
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
// worked on with the run's rights, and what is locked there goes to the next boot with `plan`.
class MachinePlace {
public:
    explicit MachinePlace(BootPlan& plan, ItemReporter report = ItemReporter())
        : plan_(plan), report_(std::move(report)) {}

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
    BootPlan& plan_;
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
