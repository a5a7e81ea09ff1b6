// Where the steps of an uninstall send what they decide. Each step decides what becomes of each
// item (remove it, keep it with a reason, hand it to the next boot); the sink carries that out.
// The real run's sink does it and records each item's fate; the dry run's sink records the plan,
// what the real run would do as the machine stands now, and changes nothing. Both see the same
// decisions, so the plan lists what the removal meets by construction.
#pragma once
#include <windows.h>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include "base/held_folder.h"
#include "engine/file_removal.h"
#include "engine/run_context.h"
#include "engine/run_record.h"

// One registry value, with the view it lives in.
struct RegistryValue {
    HKEY root;
    const wchar_t* key;
    const wchar_t* name;
    REGSAM view;
};

// An effect on the machine the dry run leaves out (a deletion with its own log line, say).
using Effect = std::function<void()>;

// The install directory as the run holds it: every removal in it goes through `folder`'s handle.
// Where others may change it (`isProtected` false), nothing in it is moved aside or handed to
// the boot: what is in use stays.
struct InstallDirPlace {
    HeldFolder& folder;
    bool isProtected;
};

class IRemovalSink {
public:
    virtual ~IRemovalSink() = default;

    // The processes that hold the product's files: those that loaded its hook library, then
    // every process running from the install directory.
    virtual void StopHookHosts(const std::wstring& installDir) = 0;
    virtual void StopProcesses(const std::wstring& installDir) = 0;

    // A file, link or folder tree of a machine place; a locked file goes to the next boot at once.
    virtual void RemoveMachineItem(const std::wstring& path, RemovedKind kind) = 0;
    // A file, link or folder tree of a user place, with the user's rights; what is in use stays.
    virtual void RemoveUserItem(const std::wstring& path, RemovedKind kind) = 0;
    // A top-level entry of the install directory, as its listing shows it (the main delete step);
    // what stays goes with the reboot plan. `tick` once per file met.
    virtual void RemoveInstallEntry(const InstallDirPlace& dir, const removal::ListedEntry& entry,
                                    const DeleteTick& tick) = 0;
    // A file or folder the product's registration lists inside the install directory, by its
    // name there ("Utils\x.dll").
    virtual void RemoveListedEntry(const InstallDirPlace& dir, const std::wstring& name) = 0;
    // The files of one extension in the install directory and in the top-level folders `enter`
    // accepts.
    virtual void RemoveByExtension(const InstallDirPlace& dir, const wchar_t* extension, const FolderFilter& enter) = 0;
    // The install directory itself, when it is empty; logs "remove directory ...".
    virtual void RemoveInstallDir(const InstallDirPlace& dir) = 0;
    // `key` of `section` in the install directory's INI file `name`, written through its handle.
    virtual void SetInstallDirIni(const InstallDirPlace& dir, const wchar_t* name, const wchar_t* section,
                                  const wchar_t* key, const wchar_t* value) = 0;
    // A file removed now or not at all: nothing is handed to the boot.
    virtual void RemoveNow(const std::wstring& path) = 0;
    // A folder, only when it is (or, once what goes before it has gone, would be) empty.
    virtual void RemoveEmptyFolder(const std::wstring& folder) = 0;

    // A key tree, removed by `remove`; recorded when it was there and is gone. HKEY_CURRENT_USER
    // stands for the user's own hive: looked at with the user's rights (platform::UserRights),
    // and, when these cannot be had, kept untouched and `remove` not run (it must take the
    // user's rights itself).
    virtual void RemoveKey(HKEY root, const std::wstring& key, REGSAM view, const Effect& remove) = 0;
    // Registry values, removed together by `remove`; each recorded when it was there and is gone.
    // HKEY_CURRENT_USER as for RemoveKey, except that `remove` still runs for the other values.
    virtual void RemoveValues(std::initializer_list<RegistryValue> values, const Effect& remove) = 0;
    // The product's scheduled task and its service.
    virtual void RemoveTask(const wchar_t* name) = 0;
    virtual void RemoveService(const wchar_t* name) = 0;
    // Any other change: made in the real run only.
    virtual void Change(const Effect& change) = 0;

    // The reboot plan for what stayed, then the install directory itself, recorded when it goes.
    virtual void FinishRebootPlan(const InstallDirPlace& dir) = 0;
};

// A user's place (a path, or a registry key's text) left alone because the user's own rights
// cannot be taken (`error` says why): logged, and listed as kept with that reason.
void KeepWithoutUserRights(const std::wstring& place, DWORD error);
// The line alone, for a place that leaves nothing to list.
void LogWithoutUserRights(const std::wstring& place, DWORD error);

// The real run's sink, or (`dryRun`) the plan's, which notes first which of the install
// directory's files running processes hold.
std::unique_ptr<IRemovalSink> MakeRemovalSink(const RunContext& run, const std::wstring& installDir);
