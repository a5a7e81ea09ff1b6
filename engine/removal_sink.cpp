#include "engine/removal_sink.h"
#include <shlwapi.h>
#include <cwchar>
#include <vector>
#include "base/log.h"
#include "base/paths.h"
#include "base/product_keys.h"
#include "engine/autorun.h"
#include "engine/process_control.h"
#include "platform/registry.h"
#include "platform/user_rights.h"

namespace {

bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// HKEY_CURRENT_USER is looked at as the user's own hive, with the user's rights.
bool KeyExists(HKEY root, const std::wstring& key, REGSAM view) {
    platform::UserRights rights(root == HKEY_CURRENT_USER);
    HKEY base = root == HKEY_CURRENT_USER ? rights.Hive() : root;
    HKEY h = nullptr;
    if (!base || ::RegOpenKeyExW(base, key.c_str(), 0, KEY_READ | view, &h) != ERROR_SUCCESS) return false;
    ::RegCloseKey(h);
    return true;
}

bool ValueExists(const RegistryValue& v) {
    platform::UserRights rights(v.root == HKEY_CURRENT_USER);
    HKEY base = v.root == HKEY_CURRENT_USER ? rights.Hive() : v.root;
    HKEY h = nullptr;
    if (!base || ::RegOpenKeyExW(base, v.key, 0, KEY_QUERY_VALUE | v.view, &h) != ERROR_SUCCESS) return false;
    bool found = ::RegQueryValueExW(h, v.name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    ::RegCloseKey(h);
    return found;
}

// The error that keeps the user's own rights from the run, or 0 when it has them (or `root` is
// not the user's hive, which needs none).
DWORD UserRightsMissing(HKEY root) {
    if (root != HKEY_CURRENT_USER) return 0;
    platform::UserRights rights;
    if (rights.Hive()) return 0;
    return rights.error() ? rights.error() : ERROR_ACCESS_DENIED;
}

// False, logged and kept, for a user's file or folder while the user's rights cannot be had.
bool MayTouchUserItem(const std::wstring& path) {
    platform::UserRights rights;
    if (!rights.unavailable()) return true;
    KeepWithoutUserRights(path, rights.error());
    return false;
}

// Deleted already, waiting for its last handle or its stop: a delete of it fails. Asked with a
// change that changes nothing, which the service manager refuses for such a service.
bool ServiceMarkedForDelete(const wchar_t* name) {
    SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return false;
    bool marked = false;
    if (SC_HANDLE service = ::OpenServiceW(manager, name, SERVICE_CHANGE_CONFIG)) {
        marked = !::ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) &&
                 ::GetLastError() == ERROR_SERVICE_MARKED_FOR_DELETE;
        ::CloseServiceHandle(service);
    }
    ::CloseServiceHandle(manager);
    return marked;
}

// The product's App Paths key, which a dry run's bootstrap may have found gone (see
// RunContext::registersInstallDir).
bool IsRegistrationKey(const RegistryKey& k) {
    return k.root == HKEY_LOCAL_MACHINE && k.view == platform::kProductView &&
           !_wcsicmp(k.key.c_str(), product_keys::kAppPathsKey);
}

// Whether a folder holds anything the run has not removed (or, in a dry run, would not have
// removed by now): then it is not ours to remove.
bool HoldsOthers(const std::wstring& folder) {
    const CRunRecord& record = CRunRecord::Get();
    bool others = false;
    WIN32_FIND_DATAW fd;
    HANDLE find = ::FindFirstFileW(JoinPath(folder, L"*").c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE) return false;
    do {
        if (!wcscmp(fd.cFileName, L".") || !wcscmp(fd.cFileName, L"..")) continue;
        others = !record.IsRemoved(JoinPath(folder, fd.cFileName));
    } while (!others && ::FindNextFileW(find, &fd));
    ::FindClose(find);
    return others;
}

// A user's key or value left alone without the user's rights: logged and listed as kept.
void KeepUserRegistry(HKEY root, const std::wstring& key, const wchar_t* name, REGSAM view, DWORD error) {
    if (name) {
        LogWithoutUserRights(RegistryKeyText(root, key) + L" " + name, error);
        CRunRecord::Get().KeptValue(root, key, name, view, KeepReason::NoUserRights);
    } else {
        LogWithoutUserRights(RegistryKeyText(root, key), error);
        CRunRecord::Get().KeptKey(root, key, view, KeepReason::NoUserRights);
    }
}

// Deleted with the user's rights in the user's hive; untouched when they cannot be had.
void DeleteKeyTree(const RegistryKey& k) {
    if (k.root != HKEY_CURRENT_USER) {
        platform::RegDeleteTreeView(k.root, k.key.c_str(), k.view);
        return;
    }
    platform::UserRights rights;
    if (HKEY hive = rights.Hive()) ::SHDeleteKeyW(hive, k.key.c_str());
}

void DeleteValue(const RegistryValue& v) {
    if (v.root != HKEY_CURRENT_USER) {
        platform::RegDeleteValueView(v.root, v.key, v.name, v.view);
        return;
    }
    platform::UserRights rights;  // the user's own value: a link in their hive leads only where they may go
    if (HKEY hive = rights.Hive()) ::SHDeleteValueW(hive, v.key, v.name);
}

bool ServiceExists(const wchar_t* name) {
    SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return false;
    SC_HANDLE service = ::OpenServiceW(manager, name, SERVICE_QUERY_STATUS);
    if (service) ::CloseServiceHandle(service);
    ::CloseServiceHandle(manager);
    return service != nullptr;
}

// A name from the product's registration lists, reached inside the held install directory. One
// whose way passes through a link is kept, as the listing step keeps a name that leaves the folder.
bool ResolveListed(IRemovalSink& sink, const InstallDirPlace& dir, const std::wstring& name,
                   platform::UniqueFile& parent, removal::ChildRoot& root) {
    bool link = false;
    if (dir.folder.Resolve(name, parent, root, &link)) return true;
    if (link) sink.Keep(JoinPath(dir.folder.path(), name.c_str()), KeepReason::ThroughLink);
    return false;
}

// Carries every decision out and records what became of each item.
class CRemovingSink : public IRemovalSink {
public:
    explicit CRemovingSink(BootPlan& bootPlan) : plan_(bootPlan) {}

    void StopHookHosts(const std::wstring& installDir) override { KillHookHosts(installDir.c_str()); }
    void StopProcesses(const std::wstring& installDir) override { KillProcessesInInstallPath(installDir.c_str()); }

    void RemoveMachineItem(const std::wstring& path, RemovedKind kind) override {
        MachinePlace(plan_, Recorder(kind, false)).Remove(path);
    }
    void RemoveUserItem(const std::wstring& path, RemovedKind kind) override {
        if (MayTouchUserItem(path)) UserPlace(Recorder(kind, true)).Remove(path);
    }
    void RemoveInstallEntry(const InstallDirPlace& dir, const removal::ListedEntry& entry,
                            const DeleteTick& tick) override {
        // Where others may change the folder, what stays is kept as in a user's place.
        MachinePlace place(plan_, Recorder(RemovedKind::File, !dir.isProtected));
        removal::ChildRoot root{dir.folder.get(), entry.name, JoinPath(dir.folder.path(), entry.name.c_str()),
                                entry.attributes};
        if (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) {
            place.RemoveForRebootPlan(root, leftovers_, tick, dir.isProtected);
        } else if (place.RemoveForRebootPlan(root, leftovers_, DeleteTick(), dir.isProtected)) {
            Log(L"Delete File: %s", root.path.c_str());
            if (tick) tick();
        }
    }
    void RemoveListedEntry(const InstallDirPlace& dir, const std::wstring& name) override {
        platform::UniqueFile parent;
        removal::ChildRoot root{};
        if (!ResolveListed(*this, dir, name, parent, root)) return;
        MachinePlace(plan_, Recorder(RemovedKind::File, !dir.isProtected))
            .RemoveForRebootPlan(root, leftovers_, DeleteTick(), dir.isProtected);
    }
    void RemoveByExtension(const InstallDirPlace& dir, const wchar_t* extension, const FolderFilter& enter) override {
        MachinePlace(plan_, Recorder(RemovedKind::File, !dir.isProtected))
            .RemoveByExtension(dir.folder, extension, enter, dir.isProtected);
    }
    void RemoveInstallDir(const InstallDirPlace& dir) override {
        bool removed = dir.folder.RemoveIfEmpty();
        Log(L"remove directory %s %s", dir.folder.path().c_str(), removed ? L"suceess" : L"failed.");
    }
    void SetInstallDirIni(const InstallDirPlace& dir, const wchar_t* name, const wchar_t* section, const wchar_t* key,
                          const wchar_t* value) override {
        if (dir.folder.held() && !SetIniValueIn(dir.folder.get(), name, section, key, value))
            Log(L"write %s to %s failed, error=%lu", key, JoinPath(dir.folder.path(), name).c_str(), ::GetLastError());
    }
    void RemoveNow(const std::wstring& path) override {
        if (Exists(path)) MachinePlace(plan_, Recorder(RemovedKind::File, false)).RemoveNow(path);
    }

protected:
    // Each act is attempted whatever was decided (a delete of what is gone changes nothing and
    // keeps the log as it was); the record lists what the act gave.
    void CarryEmptyFolder(const std::wstring& folder, const Decision& decided) override {
        if (decided.fate != Fate::Removed) return;
        // Only an empty folder goes: anything else in it is not ours to remove.
        ::RemoveDirectoryW(folder.c_str());
        if (!Exists(folder)) CRunRecord::Get().Removed(RemovedKind::Folder, folder);
    }
    void CarryKey(const RegistryKey& k, const Decision& decided, const wchar_t* doneLog) override {
        DeleteKeyTree(k);
        if (doneLog) Log(L"%s", doneLog);
        if (decided.fate == Fate::Removed && !KeyExists(k.root, k.key, k.view))
            CRunRecord::Get().RemovedKey(k.root, k.key, k.view);
    }
    void CarryValues(const std::vector<std::pair<RegistryValue, Decision>>& values, const wchar_t* doneLog) override {
        for (const auto& v : values) DeleteValue(v.first);
        if (doneLog) Log(L"%s", doneLog);
        for (const auto& v : values)
            if (v.second.fate == Fate::Removed && !ValueExists(v.first))
                CRunRecord::Get().RemovedValue(v.first.root, v.first.key, v.first.name, v.first.view);
    }
    void CarryTask(const wchar_t* name, const Decision& decided) override {
        Log(L"Delete AutoRun Task Schedule, ret = %d", DeleteAutorunTask(name));
        if (decided.fate == Fate::Removed && !AutorunTaskExists(name)) CRunRecord::Get().RemovedTask(name);
    }
    void CarryService(const wchar_t* name, const Decision& decided) override {
        bool deleted = StopAndDeleteService(name);
        if (!deleted) Log(L"delete tessinsvc fail");
        if (decided.fate == Fate::Removed && deleted) CRunRecord::Get().RemovedService(name);
    }
    // The reboot plan takes what stayed; the install directory is listed when the plan's last
    // act removed it, whatever was foreseen.
    void CarryRebootPlan(const InstallDirPlace& dir, const Decision&) override {
        CRunRecord& record = CRunRecord::Get();
        const bool held = dir.folder.held();
        const std::wstring installDir = dir.folder.path();
        plan_.ScheduleLeftovers(leftovers_, dir.folder);
        for (const std::wstring& path : plan_.TakeRefused()) record.Kept(path, KeepReason::InUse);
        if (held && !Exists(installDir) && !record.IsRecorded(installDir))
            record.Removed(RemovedKind::Folder, installDir);
        dir.folder.Close();
    }

private:
    static ItemReporter Recorder(RemovedKind kind, bool userPlace) {
        return [kind, userPlace](const removal::ItemReport& item) {
            RecordItem(item, kind, false, FilesInUse(), userPlace);
        };
    }

    BootPlan& plan_;
    LeftoverList leftovers_;  // what the install directory's deletes left, for the reboot plan
};

// Records what the real run would do, changing nothing: each removal is the same walk, its
// hands only looking (removal::LookTree).
class CPlanningSink : public IRemovalSink {
public:
    // Nothing is stopped in a dry run: the files the stop would free are found out now.
    CPlanningSink(const std::wstring& installDir, bool registersInstallDir)
        : inUse_(FindFilesInUse(installDir)), registersInstallDir_(registersInstallDir) {}

    void StopHookHosts(const std::wstring&) override {}
    void StopProcesses(const std::wstring&) override {}

    void RemoveMachineItem(const std::wstring& path, RemovedKind kind) override { Plan(path, kind, false); }
    void RemoveUserItem(const std::wstring& path, RemovedKind kind) override {
        if (!MayTouchUserItem(path)) return;
        platform::UserRights rights;  // what the user's rights reach, as the real run's
        Plan(path, kind, true);
    }
    void RemoveInstallEntry(const InstallDirPlace& dir, const removal::ListedEntry& entry, const DeleteTick&) override {
        PlanChild(removal::ChildRoot{dir.folder.get(), entry.name, JoinPath(dir.folder.path(), entry.name.c_str()),
                                     entry.attributes},
                  !dir.isProtected);
    }
    void RemoveListedEntry(const InstallDirPlace& dir, const std::wstring& name) override {
        platform::UniqueFile parent;
        removal::ChildRoot root{};
        if (ResolveListed(*this, dir, name, parent, root)) PlanChild(root, !dir.isProtected);
    }
    void RemoveByExtension(const InstallDirPlace& dir, const wchar_t* extension, const FolderFilter& enter) override {
        if (!dir.folder.held() || !extension || !*extension) return;
        removal::WalkOptions options = PlanOptions(RemovedKind::File, !dir.isProtected);
        options.extension = extension;
        options.enterTop = enter;
        removal::LookInside(dir.folder.get(), dir.folder.path(), options);
    }
    void RemoveInstallDir(const InstallDirPlace&) override {}
    void SetInstallDirIni(const InstallDirPlace&, const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*) override {}
    void RemoveNow(const std::wstring& path) override {
        if (Exists(path)) Plan(path, RemovedKind::File, false);
    }

protected:
    bool RegistersInstallDir() const override { return registersInstallDir_; }
    void CarryEmptyFolder(const std::wstring& folder, const Decision& decided) override {
        if (decided.fate == Fate::Removed) CRunRecord::Get().Removed(RemovedKind::Folder, folder);
    }
    void CarryKey(const RegistryKey& k, const Decision& decided, const wchar_t*) override {
        if (decided.fate == Fate::Removed) CRunRecord::Get().RemovedKey(k.root, k.key, k.view);
    }
    void CarryValues(const std::vector<std::pair<RegistryValue, Decision>>& values, const wchar_t*) override {
        for (const auto& v : values)
            if (v.second.fate == Fate::Removed)
                CRunRecord::Get().RemovedValue(v.first.root, v.first.key, v.first.name, v.first.view);
    }
    void CarryTask(const wchar_t* name, const Decision& decided) override {
        if (decided.fate == Fate::Removed) CRunRecord::Get().RemovedTask(name);
    }
    void CarryService(const wchar_t* name, const Decision& decided) override {
        if (decided.fate == Fate::Removed) CRunRecord::Get().RemovedService(name);
    }
    void CarryRebootPlan(const InstallDirPlace& dir, const Decision& decided) override {
        if (decided.fate == Fate::Removed) CRunRecord::Get().Removed(RemovedKind::Folder, dir.folder.path());
        dir.folder.Close();
    }

private:
    removal::WalkOptions PlanOptions(RemovedKind kind, bool userPlace) {
        removal::WalkOptions options;
        options.report = [this, kind, userPlace](const removal::ItemReport& item) {
            RecordItem(item, kind, true, inUse_, userPlace);
        };
        // What an earlier step removes is gone by the time a later one walks there.
        options.taken = [](const std::wstring& entry) { return CRunRecord::Get().IsRemoved(entry); };
        return options;
    }

    // The removal's walk, changing nothing, each entry recorded as the removal would meet it.
    void Plan(const std::wstring& path, RemovedKind kind, bool userPlace) {
        if (path.empty()) return;
        removal::LookTree(path, PlanOptions(kind, userPlace));
    }
    void PlanChild(const removal::ChildRoot& root, bool userPlace) {
        removal::LookTree(root, PlanOptions(RemovedKind::File, userPlace));
    }

    FilesInUse inUse_;
    const bool registersInstallDir_;
};

}  // namespace

void IRemovalSink::RemoveEmptyFolder(const std::wstring& folder) {
    Observed seen;
    seen.present = Exists(folder);
    seen.othersInside = seen.present && HoldsOthers(folder);
    CarryEmptyFolder(folder, DecideFate(PathItem(ItemKind::EmptyFolder, folder), seen));
}

void IRemovalSink::RemoveKey(const RegistryKey& k, const wchar_t* doneLog) {
    Item item = RegistryItem(k.root, k.key, std::wstring(), k.view);
    Observed seen;
    const DWORD missing = UserRightsMissing(k.root);
    seen.noUserRights = missing != 0;
    seen.present = !missing && KeyExists(k.root, k.key, k.view);
    // A dry run started with the registration gone stands for a real run whose bootstrap
    // registers the install directory first.
    seen.registeredBeforeRun = RegistersInstallDir() && IsRegistrationKey(k);
    const Decision decided = DecideFate(item, seen);
    if (decided.fate == Fate::Kept)
        KeepUserRegistry(k.root, k.key, nullptr, k.view, missing);
    else
        CarryKey(k, decided, doneLog);
}

void IRemovalSink::RemoveValues(std::initializer_list<RegistryValue> values, const wchar_t* doneLog) {
    std::vector<std::pair<RegistryValue, Decision>> carried;
    for (const RegistryValue& v : values) {
        Item item = RegistryItem(v.root, v.key, v.name, v.view);
        Observed seen;
        const DWORD missing = UserRightsMissing(v.root);
        seen.noUserRights = missing != 0;
        seen.present = !missing && ValueExists(v);
        const Decision decided = DecideFate(item, seen);
        if (decided.fate == Fate::Kept)
            KeepUserRegistry(v.root, v.key, v.name, v.view, missing);
        else
            carried.emplace_back(v, decided);
    }
    CarryValues(carried, doneLog);
}

void IRemovalSink::RemoveTask(const wchar_t* name) {
    Observed seen;
    seen.present = AutorunTaskExists(name);
    CarryTask(name, DecideFate(PathItem(ItemKind::Task, name), seen));
}

void IRemovalSink::RemoveService(const wchar_t* name) {
    Observed seen;
    seen.present = ServiceExists(name);
    seen.markedForDelete = seen.present && ServiceMarkedForDelete(name);
    CarryService(name, DecideFate(PathItem(ItemKind::Service, name), seen));
}

void IRemovalSink::Keep(const std::wstring& path, KeepReason reason) {
    Observed seen;
    seen.stepKeeps = true;
    seen.keepReason = reason;
    const Decision decided = DecideFate(PathItem(ItemKind::File, path), seen);
    if (decided.fate == Fate::Kept) CRunRecord::Get().Kept(path, decided.reason);
}

void IRemovalSink::KeepKey(const RegistryKey& k, KeepReason reason) {
    Observed seen;
    seen.stepKeeps = true;
    seen.keepReason = reason;
    const Decision decided = DecideFate(
        RegistryItem(k.root, k.key, std::wstring(), k.view), seen);
    if (decided.fate == Fate::Kept) CRunRecord::Get().KeptKey(k.root, k.key, k.view, decided.reason);
}

void IRemovalSink::FinishRebootPlan(const InstallDirPlace& dir) {
    const CRunRecord& record = CRunRecord::Get();
    const std::wstring installDir = dir.folder.path();
    Observed seen;
    // Held, it cannot have gone; one the run could not hold is listed as kept already.
    seen.present = dir.folder.held() && Exists(installDir) && !record.IsRecorded(installDir);
    seen.othersInside = record.HasKeptBelow(installDir) || record.HasDeferredBelow(installDir);
    CarryRebootPlan(dir, DecideFate(PathItem(ItemKind::InstallDir, installDir), seen));
}

void KeepWithoutUserRights(const std::wstring& place, DWORD error) {
    LogWithoutUserRights(place, error);
    CRunRecord::Get().Kept(place, KeepReason::NoUserRights);
}

void LogWithoutUserRights(const std::wstring& place, DWORD error) {
    Log(L"keep %s: the user's own rights cannot be taken, error=%d", place.c_str(), static_cast<int>(error));
}

std::unique_ptr<IRemovalSink> MakeRemovalSink(const RunContext& run, const std::wstring& installDir, BootPlan& bootPlan) {
    if (run.dryRun) return std::unique_ptr<IRemovalSink>(new CPlanningSink(installDir, run.registersInstallDir));
    return std::unique_ptr<IRemovalSink>(new CRemovingSink(bootPlan));
}
