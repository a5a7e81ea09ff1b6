// What becomes of one thing the product may leave on the machine, decided in one place from what
// the run observed of it. The real run and the dry run both ask DecideFate; they differ only in
// what follows: the real run acts and records what the act gave, the dry run records the fate.
#pragma once
#include <windows.h>
#include <string>
#include "engine/run_record.h"

enum class ItemKind {
    File,         // a file or folder tree, removed whole
    Shortcut,     // a shortcut or the Start-menu folder holding them
    EmptyFolder,  // a folder that goes only when nothing but what the run removes is in it
    InstallDir,   // the install directory itself, at the end of the run
    RegistryKey,  // a key tree
    RegistryValue,
    Task,     // the scheduled task
    Service,  // the product's service
    HookCall,   // a call into the product's own code
    BootEntry,  // a delete handed to the next boot
};

// Whose place it lies in: a machine place is worked on with the run's rights and may hand what
// is in use to the boot; a user's place only with the user's rights, and hands nothing over.
enum class ItemPlace { Machine, User };

struct Item {
    ItemKind kind = ItemKind::File;
    ItemPlace place = ItemPlace::Machine;
    std::wstring path;  // a file's or folder's path; the task's or service's name; the hook's file
    HKEY root = nullptr;  // registry items
    std::wstring key, name;
    REGSAM view = 0;
};

// A file, folder, task, service or hook by its path or name.
inline Item PathItem(ItemKind kind, const std::wstring& path, ItemPlace place = ItemPlace::Machine) {
    Item item;
    item.kind = kind;
    item.place = place;
    item.path = path;
    return item;
}
// A registry key (`name` empty) or value.
inline Item RegistryItem(HKEY root, const std::wstring& key, const std::wstring& name, REGSAM view) {
    Item item;
    item.kind = name.empty() ? ItemKind::RegistryKey : ItemKind::RegistryValue;
    item.root = root;
    item.key = key;
    item.name = name;
    item.view = view;
    return item;
}

// What the run saw of an item before anything was done to it.
struct Observed {
    bool present = false;
    bool inUse = false;            // a running process holds it: a delete now fails
    bool accessDenied = false;     // a delete now is refused
    bool throughLink = false;      // its way from the install directory passes through a link
    bool noUserRights = false;     // in the user's place, and the user's own rights cannot be had
    bool mayHandToBoot = true;     // in a place where no standard user may change names
    bool markedForDelete = false;  // a service deleted already, waiting for its last handle
    // The install directory's App Paths key, which the real run's bootstrap registers before
    // the removal when a dry run finds it gone.
    bool registeredBeforeRun = false;
    bool othersInside = false;     // a folder with entries the run leaves in it
    bool outsideProduct = false;   // a key the project names outside the product's own
    bool calledFromUnprotected = false;  // a hook whose folder others may change
    bool stepKeeps = false;        // the step itself keeps it, for `keepReason`
    KeepReason keepReason = KeepReason::NotListed;
};

enum class Fate {
    Removed,
    Kept,         // with a reason, listed as kept
    NextBoot,     // left for the next boot
    AlreadyGone,  // nothing there: nothing listed
    Untouched,    // not the product's alone (a folder others' files share): nothing listed
};

struct Decision {
    Fate fate;
    KeepReason reason = KeepReason::NotListed;  // Kept only

    bool operator==(const Decision& other) const {
        return fate == other.fate && (fate != Fate::Kept || reason == other.reason);
    }
    bool operator!=(const Decision& other) const { return !(*this == other); }
};

Decision DecideFate(const Item& item, const Observed& seen);

// "removed", "kept (in use)", ... for test output and the log.
std::wstring FateText(const Decision& decision);
