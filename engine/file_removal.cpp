/*
 * Runs each removal as one walk (removal::RemoveTree or RemoveInside) and chooses, through the
 * walk's `stuck` callback, what becomes of a file that cannot be deleted now. MachinePlace either
 * hands that file to the run's BootPlan at once, moves it aside by its handle and collects the
 * target in `leftovers` for ScheduleLeftovers, or keeps it. UserPlace always keeps it. Each walk
 * forwards every item's fate to the caller's reporter.
 */
#include "engine/file_removal.h"
#include <cwchar>
#include "base/held_folder.h"
#include "base/log.h"
#include "base/removal_walker.h"
#include "engine/boot_plan.h"
#include "platform/no_follow.h"
#include "platform/user_rights.h"

namespace {

bool Exists(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so it is ruled out first
// or a failed lookup would read as a folder.
bool IsFolder(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Null and empty count as too long; a 259-character path passes and a 260-character (MAX_PATH) one
// does not. Callers apply it only to folders.
bool TooLongToWalk(const wchar_t* path) {
    return !path || !*path || std::wcslen(path) >= MAX_PATH;
}

// Leaves options.stuck unset, so nothing here is moved aside or handed to the boot; true only when
// the walk left no path behind.
bool RemoveFolderNow(const std::wstring& folder, const ItemReporter& report = ItemReporter()) {
    removal::WalkOptions options;
    options.report = report;
    return removal::RemoveTree(folder, options).left.empty();
}

}  // namespace

// Both bits are needed, so a file symbolic link (reparse bit only) is not counted; a failed lookup
// is excluded since its value sets every bit.
bool IsDirectoryLink(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

namespace {

// In a user's place what cannot go now stays: the next boot would act on it as SYSTEM, on a
// name the user may have changed by then.
removal::Outcome KeepInUse(HANDLE, const std::wstring& stuck) {
    // GetLastError is evaluated as an argument, before Log runs, so the logged code is the one
    // current when the callback was entered.
    Log(L"delete %s failed, error=%d", platform::PlainPath(stuck).c_str(), static_cast<int>(::GetLastError()));
    Log(L"keep %s: in use", platform::PlainPath(stuck).c_str());
    return removal::Outcome::Kept;
}

}  // namespace

bool MachinePlace::Remove(const std::wstring& path) const {
    if (path.empty()) return true;
    const bool folder = IsFolder(::GetFileAttributesW(path.c_str()));
    if (folder && TooLongToWalk(path.c_str())) return false;
    removal::WalkOptions options;
    options.report = report_;
    // A file the walk could not delete: logged, then left for the boot (moved aside when it can be).
    options.stuck = [this](HANDLE file, const std::wstring& stuck) { return plan_.LogAndPendStuck(file, stuck); };
    removal::WalkResult result = removal::RemoveTree(path, options);
    // A file that kept its path was registered before its folders, so by then they are empty:
    // register them too, or they would outlive the reboot.
    for (const std::wstring& left : result.left)
        if (IsFolder(::GetFileAttributesW(platform::ExtendedPath(left).c_str())))
            plan_.RegisterRebootDelete(platform::ExtendedPath(left).size() >= MAX_PATH ? left : platform::PlainPath(left));
    return !Exists(platform::ExtendedPath(path));
}

bool MachinePlace::RemoveForRebootPlan(const std::wstring& path, LeftoverList& leftovers, const DeleteTick& tick) const {
    if (path.empty()) return true;
    const bool folder = IsFolder(::GetFileAttributesW(path.c_str()));
    if (folder && TooLongToWalk(path.c_str())) return false;
    removal::WalkOptions options;
    options.tick = tick;
    // The main step's own line per deleted file.
    options.report = [this](const removal::ItemReport& item) {
        if (!item.folder && item.outcome == removal::Outcome::Removed) Log(L"DeleteFile:%s suceesss", item.path.c_str());
        if (report_) report_(item);
    };
    // A folder's locked file is moved aside while the walk holds it; the boot-time delete is
    // registered with the rest. A locked file on its own is moved by the reboot plan.
    if (folder) {
        options.stuck = [this, &leftovers](HANDLE file, const std::wstring& stuck) {
            std::wstring target;
            if (!file || !plan_.MoveHandleToHolding(file, stuck, &target)) return removal::Outcome::Kept;
            // The holding-folder target is recorded, so the later boot delete names where the file
            // now lies.
            leftovers.push_back(target);
            return removal::Outcome::Deferred;
        };
    }
    removal::WalkResult result = removal::RemoveTree(path, options);
    // After the walk, `leftovers` holds the targets moved aside during it, followed by every path
    // the walk left, in the walk's order.
    leftovers.insert(leftovers.end(), result.left.begin(), result.left.end());
    return result.left.empty();
}

bool MachinePlace::RemoveForRebootPlan(const removal::ChildRoot& root, LeftoverList& leftovers, const DeleteTick& tick,
                                       bool mayMoveAside) const {
    // The folder test uses the attributes recorded when the entry was listed, not a fresh lookup
    // of its path.
    const bool folder = IsFolder(root.listed);
    if (folder && TooLongToWalk(root.path.c_str())) return false;
    removal::WalkOptions options;
    options.tick = tick;
    options.report = [this](const removal::ItemReport& item) {
        if (!item.folder && item.outcome == removal::Outcome::Removed) Log(L"DeleteFile:%s suceesss", item.path.c_str());
        if (report_) report_(item);
    };
    // Without leave to move aside, every locked entry, a lone file or one inside a folder, is kept
    // with a log line.
    if (!mayMoveAside) {
        options.stuck = KeepInUse;
    } else if (folder) {
        options.stuck = [this, &leftovers](HANDLE file, const std::wstring& stuck) {
            std::wstring target;
            if (!file || !plan_.MoveHandleToHolding(file, stuck, &target)) return removal::Outcome::Kept;
            leftovers.push_back(target);
            return removal::Outcome::Deferred;
        };
    }
    removal::WalkResult result = removal::RemoveTree(root, options);
    // What stays still shows in the return value, but nothing of this entry reaches `leftovers` or
    // the boot.
    if (mayMoveAside) leftovers.insert(leftovers.end(), result.left.begin(), result.left.end());
    return result.left.empty();
}

void MachinePlace::RemoveByExtension(const std::wstring& folder, const wchar_t* extension,
                                     const FolderFilter& enter) const {
    // A null or empty extension removes nothing rather than matching every file.
    if (!extension || !*extension || TooLongToWalk(folder.c_str())) return;
    removal::WalkOptions options;
    options.extension = extension;
    options.enterTop = enter;
    options.report = report_;
    options.stuck = [this](HANDLE file, const std::wstring& stuck) {
        std::wstring registered;
        // `registered` names where the boot will delete the file: its holding-folder path, or its
        // own path when it could not be moved.
        removal::Outcome outcome = plan_.PendStuckFile(file, stuck, &registered);
        Log(L"delete file:%s by pending:%s", platform::PlainPath(stuck).c_str(), registered.c_str());
        return outcome;
    };
    removal::RemoveTree(folder, options);
}

void MachinePlace::RemoveByExtension(const HeldFolder& folder, const wchar_t* extension, const FolderFilter& enter,
                                     bool mayPend) const {
    if (!extension || !*extension || !folder.held() || TooLongToWalk(folder.path().c_str())) return;
    removal::WalkOptions options;
    options.extension = extension;
    options.enterTop = enter;
    options.report = report_;
    if (mayPend) {
        options.stuck = [this](HANDLE file, const std::wstring& stuck) {
            std::wstring registered;
            removal::Outcome outcome = plan_.PendStuckFile(file, stuck, &registered);
            Log(L"delete file:%s by pending:%s", platform::PlainPath(stuck).c_str(), registered.c_str());
            return outcome;
        };
    } else {
        options.stuck = KeepInUse;
    }
    removal::RemoveInside(folder.get(), folder.path(), options);
}

bool MachinePlace::RemoveNow(const std::wstring& path) const {
    if (path.empty()) return true;
    return RemoveFolderNow(path, report_);
}

bool UserPlace::Remove(const std::wstring& path) const {
    if (path.empty()) return true;
    // Every file access below happens while `rights` is alive, the first attribute lookup
    // included.
    platform::UserRights rights;
    if (IsFolder(::GetFileAttributesW(path.c_str())) && TooLongToWalk(path.c_str())) return false;
    removal::WalkOptions options;
    options.report = report_;
    options.stuck = KeepInUse;
    removal::RemoveTree(path, options);
    return !Exists(platform::ExtendedPath(path));
}

