// Where the steps of an uninstall send what they meet. Each item's fate (removed, kept with a
// reason, left for the next boot, already gone) comes from DecideFate (engine/item_fate.h), asked
// the same way in both runs from what the run observes: the real run's sink then acts on it and
// records what the act gave; the dry run's sink records the fate and changes nothing. The walks
// of files and folders are one walk in both runs, its hands deleting or only looking.
#pragma once
#include <windows.h>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include "base/held_folder.h"
#include "engine/boot_plan.h"
#include "engine/file_removal.h"
#include "engine/item_fate.h"
#include "engine/run_context.h"
#include "engine/run_record.h"

// A registry key tree, with the view it lives in. HKEY_CURRENT_USER stands for the user's own
// hive: looked at and deleted with the user's rights (platform::UserRights), and kept untouched
// when these cannot be had.
struct RegistryKey {
    HKEY root;
    std::wstring key;
    REGSAM view;
};

// One registry value, with the view it lives in; HKEY_CURRENT_USER as for RegistryKey.
struct RegistryValue {
    HKEY root;
    const wchar_t* key;
    const wchar_t* name;
    REGSAM view;
};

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
    void RemoveEmptyFolder(const std::wstring& folder);

    // A key tree; `doneLog` is logged once the real run has deleted it.
    void RemoveKey(const RegistryKey& key, const wchar_t* doneLog = nullptr);
    // Registry values, deleted together; `doneLog` is logged once the real run has deleted them.
    void RemoveValues(std::initializer_list<RegistryValue> values, const wchar_t* doneLog = nullptr);
    // The product's scheduled task and its service.
    void RemoveTask(const wchar_t* name);
    void RemoveService(const wchar_t* name);
    // What a step leaves where it is, for `reason`: a file or folder, or a key.
    void Keep(const std::wstring& path, KeepReason reason);
    void KeepKey(const RegistryKey& key, KeepReason reason);

    // The reboot plan for what stayed, then the install directory itself, recorded when it goes.
    void FinishRebootPlan(const InstallDirPlace& dir);

protected:
    // A dry run started with the registration gone: its plan stands for a real run whose
    // bootstrap registers the install directory first.
    virtual bool RegistersInstallDir() const { return false; }
    // What follows each decision: the real run acts and records what the act gave, the plan
    // records `decided`. Items decided kept are recorded before these are called, and never
    // reach them.
    virtual void CarryEmptyFolder(const std::wstring& folder, const Decision& decided) = 0;
    virtual void CarryKey(const RegistryKey& key, const Decision& decided, const wchar_t* doneLog) = 0;
    // The values not kept, each with its fate.
    virtual void CarryValues(const std::vector<std::pair<RegistryValue, Decision>>& values, const wchar_t* doneLog) = 0;
    virtual void CarryTask(const wchar_t* name, const Decision& decided) = 0;
    virtual void CarryService(const wchar_t* name, const Decision& decided) = 0;
    virtual void CarryRebootPlan(const InstallDirPlace& dir, const Decision& decided) = 0;
};

// A user's place (a path, or a registry key's text) left alone because the user's own rights
// cannot be taken (`error` says why): logged, and listed as kept with that reason.
void KeepWithoutUserRights(const std::wstring& place, DWORD error);
// The line alone, for a place that leaves nothing to list.
void LogWithoutUserRights(const std::wstring& place, DWORD error);

// The real run's sink, handing what is in use to the run's `bootPlan`, or (`run.dryRun`) the plan's,
// which notes first which of the install directory's files running processes hold.
std::unique_ptr<IRemovalSink> MakeRemovalSink(const RunContext& run, const std::wstring& installDir, BootPlan& bootPlan);
