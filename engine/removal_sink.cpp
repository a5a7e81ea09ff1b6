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

// False for a key of the user's hive while the user's rights cannot be had: then it is logged and
// kept. Every other key may be looked at.
bool MayTouchKey(HKEY root, const std::wstring& key, REGSAM view) {
    if (root != HKEY_CURRENT_USER) return true;
    platform::UserRights rights;
    if (rights.Hive()) return true;
    LogWithoutUserRights(RegistryKeyText(root, key), rights.error());
    CRunRecord::Get().KeptKey(root, key, view, KeepReason::NoUserRights);
    return false;
}

bool MayTouchValue(const RegistryValue& v) {
    if (v.root != HKEY_CURRENT_USER) return true;
    platform::UserRights rights;
    if (rights.Hive()) return true;
    LogWithoutUserRights(RegistryKeyText(v.root, v.key) + L" " + v.name, rights.error());
    CRunRecord::Get().KeptValue(v.root, v.key, v.name, v.view, KeepReason::NoUserRights);
    return false;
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
bool IsRegistrationKey(HKEY root, const std::wstring& key, REGSAM view) {
    return root == HKEY_LOCAL_MACHINE && view == platform::kProductView &&
           !_wcsicmp(key.c_str(), product_keys::kAppPathsKey);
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
bool ResolveListed(const InstallDirPlace& dir, const std::wstring& name, platform::UniqueFile& parent,
                   removal::ChildRoot& root) {
    bool link = false;
    if (dir.folder.Resolve(name, parent, root, &link)) return true;
    if (link) CRunRecord::Get().Kept(JoinPath(dir.folder.path(), name.c_str()), KeepReason::ThroughLink);
    return false;
}

// Carries every decision out and records what became of each item.
class CRemovingSink : public IRemovalSink {
public:
    void StopHookHosts(const std::wstring& installDir) override { KillHookHosts(installDir.c_str()); }
    void StopProcesses(const std::wstring& installDir) override { KillProcessesInInstallPath(installDir.c_str()); }

    void RemoveMachineItem(const std::wstring& path, RemovedKind kind) override {
        MachinePlace(Recorder(kind, false)).Remove(path);
    }
    void RemoveUserItem(const std::wstring& path, RemovedKind kind) override {
        if (MayTouchUserItem(path)) UserPlace(Recorder(kind, true)).Remove(path);
    }
    void RemoveInstallEntry(const InstallDirPlace& dir, const removal::ListedEntry& entry,
                            const DeleteTick& tick) override {
        // Where others may change the folder, what stays is kept as in a user's place.
        MachinePlace place(Recorder(RemovedKind::File, !dir.isProtected));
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
        if (!ResolveListed(dir, name, parent, root)) return;
        MachinePlace(Recorder(RemovedKind::File, !dir.isProtected))
            .RemoveForRebootPlan(root, leftovers_, DeleteTick(), dir.isProtected);
    }
    void RemoveByExtension(const InstallDirPlace& dir, const wchar_t* extension, const FolderFilter& enter) override {
        MachinePlace(Recorder(RemovedKind::File, !dir.isProtected))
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
        if (Exists(path)) MachinePlace(Recorder(RemovedKind::File, false)).RemoveNow(path);
    }
    void RemoveEmptyFolder(const std::wstring& folder) override {
        if (!Exists(folder)) return;
        // Only an empty folder goes: anything else in it is not ours to remove.
        ::RemoveDirectoryW(folder.c_str());
        if (!Exists(folder)) CRunRecord::Get().Removed(RemovedKind::Folder, folder);
    }

    void RemoveKey(HKEY root, const std::wstring& key, REGSAM view, const Effect& remove) override {
        if (!MayTouchKey(root, key, view)) return;
        bool present = KeyExists(root, key, view);
        remove();
        if (present && !KeyExists(root, key, view)) CRunRecord::Get().RemovedKey(root, key, view);
    }
    void RemoveValues(std::initializer_list<RegistryValue> values, const Effect& remove) override {
        std::vector<bool> present;
        for (const RegistryValue& v : values) present.push_back(MayTouchValue(v) && ValueExists(v));
        remove();
        size_t i = 0;
        for (const RegistryValue& v : values)
            if (present[i++] && !ValueExists(v)) CRunRecord::Get().RemovedValue(v.root, v.key, v.name, v.view);
    }
    void RemoveTask(const wchar_t* name) override {
        bool had = AutorunTaskExists(name);
        Log(L"Delete AutoRun Task Schedule, ret = %d", DeleteAutorunTask(name));
        if (had && !AutorunTaskExists(name)) CRunRecord::Get().RemovedTask(name);
    }
    void RemoveService(const wchar_t* name) override {
        bool had = ServiceExists(name);
        bool deleted = StopAndDeleteService(name);
        if (!deleted) Log(L"delete tessinsvc fail");
        if (had && deleted) CRunRecord::Get().RemovedService(name);
    }
    void Change(const Effect& change) override { change(); }

    void FinishRebootPlan(const InstallDirPlace& dir) override {
        CRunRecord& record = CRunRecord::Get();
        const bool held = dir.folder.held();
        const std::wstring installDir = dir.folder.path();
        ScheduleLeftovers(leftovers_, dir.folder);
        for (const std::wstring& path : TakeRefusedBootItems()) record.Kept(path, KeepReason::InUse);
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
        if (ResolveListed(dir, name, parent, root)) PlanChild(root, !dir.isProtected);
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
    void RemoveEmptyFolder(const std::wstring& folder) override {
        if (!Exists(folder)) return;
        // Empty once what goes before it has gone: every entry in it is planned as removed.
        CRunRecord& record = CRunRecord::Get();
        bool empty = true;
        WIN32_FIND_DATAW fd;
        HANDLE find = ::FindFirstFileW(JoinPath(folder, L"*").c_str(), &fd);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                if (!wcscmp(fd.cFileName, L".") || !wcscmp(fd.cFileName, L"..")) continue;
                empty = empty && record.IsRemoved(JoinPath(folder, fd.cFileName));
            } while (empty && ::FindNextFileW(find, &fd));
            ::FindClose(find);
        }
        if (empty) record.Removed(RemovedKind::Folder, folder);
    }

    void RemoveKey(HKEY root, const std::wstring& key, REGSAM view, const Effect&) override {
        if (!MayTouchKey(root, key, view)) return;
        if (KeyExists(root, key, view) || (registersInstallDir_ && IsRegistrationKey(root, key, view)))
            CRunRecord::Get().RemovedKey(root, key, view);
    }
    void RemoveValues(std::initializer_list<RegistryValue> values, const Effect&) override {
        for (const RegistryValue& v : values)
            if (MayTouchValue(v) && ValueExists(v)) CRunRecord::Get().RemovedValue(v.root, v.key, v.name, v.view);
    }
    void RemoveTask(const wchar_t* name) override {
        if (AutorunTaskExists(name)) CRunRecord::Get().RemovedTask(name);
    }
    void RemoveService(const wchar_t* name) override {
        if (ServiceExists(name) && !ServiceMarkedForDelete(name)) CRunRecord::Get().RemovedService(name);
    }
    void Change(const Effect&) override {}

    // The install directory goes once nothing is kept or left in it.
    void FinishRebootPlan(const InstallDirPlace& dir) override {
        CRunRecord& record = CRunRecord::Get();
        const std::wstring installDir = dir.folder.path();
        if (dir.folder.held() && Exists(installDir) && !record.HasKeptBelow(installDir) &&
            !record.HasDeferredBelow(installDir) && !record.IsRecorded(installDir))
            record.Removed(RemovedKind::Folder, installDir);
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

void KeepWithoutUserRights(const std::wstring& place, DWORD error) {
    LogWithoutUserRights(place, error);
    CRunRecord::Get().Kept(place, KeepReason::NoUserRights);
}

void LogWithoutUserRights(const std::wstring& place, DWORD error) {
    Log(L"keep %s: the user's own rights cannot be taken, error=%d", place.c_str(), static_cast<int>(error));
}

std::unique_ptr<IRemovalSink> MakeRemovalSink(const RunContext& run, const std::wstring& installDir) {
    if (run.dryRun) return std::unique_ptr<IRemovalSink>(new CPlanningSink(installDir, run.registersInstallDir));
    return std::unique_ptr<IRemovalSink>(new CRemovingSink());
}
