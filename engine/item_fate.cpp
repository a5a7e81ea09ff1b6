#include "engine/item_fate.h"

namespace {

Decision Keep(KeepReason reason) { return Decision{Fate::Kept, reason}; }

// A file or folder tree that cannot go now: a machine place hands it to the boot, where SYSTEM
// deletes it; a user's place, or a folder others may change, keeps it (the boot would act on a
// name someone else may have changed by then).
Decision Stuck(const Item& item, const Observed& seen) {
    if (item.place == ItemPlace::Machine && seen.mayHandToBoot) return Decision{Fate::NextBoot};
    return Keep(KeepReason::InUse);
}

}  // namespace

Decision DecideFate(const Item& item, const Observed& seen) {
    // The user's place is looked at only with the user's rights: without them nothing is known.
    if (seen.noUserRights && (item.place == ItemPlace::User || item.root == HKEY_CURRENT_USER))
        return Keep(KeepReason::NoUserRights);
    if (seen.stepKeeps) return Keep(seen.keepReason);

    switch (item.kind) {
    case ItemKind::File:
    case ItemKind::Shortcut:
        if (seen.throughLink) return Keep(KeepReason::ThroughLink);
        if (!seen.present) return Decision{Fate::AlreadyGone};
        if (seen.inUse || seen.accessDenied) return Stuck(item, seen);
        return Decision{Fate::Removed};

    case ItemKind::EmptyFolder:
        if (!seen.present) return Decision{Fate::AlreadyGone};
        // Anything else in it is not ours to remove, and the folder stays for it.
        if (seen.othersInside || seen.inUse || seen.accessDenied) return Decision{Fate::Untouched};
        return Decision{Fate::Removed};

    case ItemKind::InstallDir:
        if (!seen.present) return Decision{Fate::AlreadyGone};
        // What is kept or left for the boot inside keeps it standing; the boot's batch takes it
        // after them.
        if (seen.othersInside) return Decision{Fate::Untouched};
        return Decision{Fate::Removed};

    case ItemKind::RegistryKey:
    case ItemKind::RegistryValue:
        if (seen.outsideProduct) return Keep(KeepReason::OutsideProduct);
        if (seen.present || seen.registeredBeforeRun) return Decision{Fate::Removed};
        return Decision{Fate::AlreadyGone};

    case ItemKind::Task:
        return Decision{seen.present ? Fate::Removed : Fate::AlreadyGone};

    case ItemKind::Service:
        // One marked for deletion goes with its last handle: a delete of it fails, and it is
        // not this run's doing.
        if (!seen.present || seen.markedForDelete) return Decision{Fate::AlreadyGone};
        return Decision{Fate::Removed};

    case ItemKind::HookCall:
        // Code is loaded only from a folder no standard user may change.
        if (!seen.present || seen.calledFromUnprotected) return Decision{Fate::Untouched};
        return Decision{Fate::Removed};

    case ItemKind::BootEntry:
        // SYSTEM acts on the name at the boot: only names no standard user can change.
        if (!seen.mayHandToBoot) return Keep(KeepReason::InUse);
        return Decision{Fate::NextBoot};
    }
    return Decision{Fate::Untouched};
}

std::wstring FateText(const Decision& decision) {
    switch (decision.fate) {
    case Fate::Removed: return L"removed";
    case Fate::NextBoot: return L"next boot";
    case Fate::AlreadyGone: return L"already gone";
    case Fate::Untouched: return L"untouched";
    case Fate::Kept: break;
    }
    static const wchar_t* const kReasons[] = {L"not listed", L"not signed", L"user data", L"outside install dir",
                                              L"in use", L"through link", L"outside product", L"no user rights",
                                              L"not held"};
    return std::wstring(L"kept (") + kReasons[static_cast<int>(decision.reason)] + L")";
}
