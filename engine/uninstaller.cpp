#include "engine/uninstaller.h"
#include <shlobj.h>
#include <shlwapi.h>
#include <cwchar>
#include <cwctype>
#include "base/dry_run.h"
#include "base/log.h"
#include "base/secure_folder.h"
#include "base/paths.h"
#include "base/ui_thread.h"
#include "config/root_dir_list.h"
#include "config/setup_config.h"
#include "engine/autorun.h"
#include "engine/file_removal.h"
#include "engine/process_control.h"
#include "engine/install_path.h"
#include "engine/product_hooks.h"
#include "engine/run_record.h"
#include "platform/handles.h"
#include "platform/no_follow.h"
#include "platform/registry.h"
#include "platform/signer.h"
#include "platform/user_rights.h"
#include "report/remote_config.h"
#include "sysinfo/system_info.h"

namespace {

constexpr wchar_t kAppPathsKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\duvudo.exe";
constexpr wchar_t kShortcutName[] = L"Vela动态壁纸.lnk";
constexpr wchar_t kStartMenuFolder[] = L"Vela动态壁纸";
constexpr wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\duvudo";

std::wstring Trim(const std::wstring& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::iswspace(s[b])) ++b;
    while (e > b && std::iswspace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// The project writes its App Paths sub-key with every separator doubled; a registry path with
// empty components names no key, so the product's key would survive. One separator each.
std::wstring CollapseSeparators(const std::wstring& key) {
    std::wstring out;
    for (wchar_t c : key) {
        if (c == L'\\' && !out.empty() && out.back() == L'\\') continue;
        out.push_back(c);
    }
    while (!out.empty() && out.back() == L'\\') out.pop_back();
    return out;
}

// The project file comes out of %TEMP%, where the user can write: a key tree it names is deleted
// only when it is the product's own App Paths or uninstall key, or lies below one of them.
bool IsProductKey(HKEY root, const std::wstring& key) {
    if (root != HKEY_LOCAL_MACHINE) return false;
    for (const wchar_t* own : {kAppPathsKey, kUninstallKey}) {
        size_t n = std::wcslen(own);
        if (key.size() >= n && _wcsnicmp(key.c_str(), own, n) == 0 && (key.size() == n || key[n] == L'\\'))
            return true;
    }
    return false;
}

bool IsDirectoryEntry(const WIN32_FIND_DATAW& fd) {
    return (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool KeyExists(HKEY root, const std::wstring& key, REGSAM view) {
    HKEY h = nullptr;
    if (::RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | view, &h) != ERROR_SUCCESS) return false;
    ::RegCloseKey(h);
    return true;
}

bool ValueExists(HKEY root, const wchar_t* key, const wchar_t* name, REGSAM view) {
    HKEY h = nullptr;
    if (::RegOpenKeyExW(root, key, 0, KEY_QUERY_VALUE | view, &h) != ERROR_SUCCESS) return false;
    bool found = ::RegQueryValueExW(h, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    ::RegCloseKey(h);
    return found;
}

bool ServiceExists(const wchar_t* name) {
    SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return false;
    SC_HANDLE service = ::OpenServiceW(manager, name, SERVICE_QUERY_STATUS);
    if (service) ::CloseServiceHandle(service);
    ::CloseServiceHandle(manager);
    return service != nullptr;
}

// A key tree deleted by `remove` (not in a dry run) and recorded when it was there and is gone.
template <typename Remove>
void RecordedKeyDelete(HKEY root, const std::wstring& key, REGSAM view, Remove remove) {
    bool present = KeyExists(root, key, view);
    if (!IsDryRun()) remove();
    if (present && (IsDryRun() || !KeyExists(root, key, view))) CRunRecord::Get().RemovedKey(root, key, view);
}

struct ValueRef {
    HKEY root;
    const wchar_t* key;
    const wchar_t* name;
    REGSAM view;
};

template <typename Remove>
void RecordedValueDelete(std::initializer_list<ValueRef> values, Remove remove) {
    std::vector<bool> present;
    for (const ValueRef& v : values) present.push_back(ValueExists(v.root, v.key, v.name, v.view));
    if (!IsDryRun()) remove();
    size_t i = 0;
    for (const ValueRef& v : values) {
        if (present[i++] && (IsDryRun() || !ValueExists(v.root, v.key, v.name, v.view)))
            CRunRecord::Get().RemovedValue(v.root, v.key, v.name, v.view);
    }
}

// Why a top-level entry that is neither listed nor signed by the publisher stays: a folder or a
// data file is simply not listed; a program or library could have been the publisher's.
KeepReason ReasonToKeep(const std::wstring& name, bool folder) {
    if (folder) return KeepReason::NotListed;
    const wchar_t* ext = ::PathFindExtensionW(name.c_str());
    for (const wchar_t* signable : {L".exe", L".dll", L".tpi", L".sys", L".ocx"})
        if (!_wcsicmp(ext, signable)) return KeepReason::NotSigned;
    return KeepReason::NotListed;
}

}  // namespace

CUninstaller::CUninstaller(CSetupConfig& config) : config_(config) {}

int CUninstaller::DeleteProgress(int done, int total) {
    if (total <= 0) return 98;
    float value = 10.0f + 88.0f * static_cast<float>(done) / static_cast<float>(total);
    return static_cast<int>(value);
}

void CUninstaller::Start(IUninstallCallback* callback) {
    {
        _BaseModule::CAutoLocker guard(&callbackLock_);
        callback_ = callback;
    }
    // Not restartable: the counts and leftovers belong to the one run.
    if (::InterlockedCompareExchange(&started_, 1, 0) != 0) return;
    if (worker_.Run(0, this)) Log(L"start uninstall thread...");
}

void CUninstaller::DetachCallback() {
    _BaseModule::CAutoLocker guard(&callbackLock_);
    callback_ = nullptr;
}

void CUninstaller::UiStart() {
    if (callback_) callback_->OnUninstallStart();
}

void CUninstaller::UiProgress(int value) {
    if (callback_) callback_->OnProgress(value);
}

void CUninstaller::UiEnd() {
    if (callback_) callback_->OnUninstallEnd();
}

void CUninstaller::NotifyStart() {
    mf_bind_t<CUninstaller> bind(this, &CUninstaller::UiStart);
    RunOnUIThread(&bind);
}

void CUninstaller::NotifyEnd() {
    mf_bind_t<CUninstaller> bind(this, &CUninstaller::UiEnd);
    RunOnUIThread(&bind);
}

void CUninstaller::Progress(int value) {
    // A value equal to the last one delivered would change nothing on screen, yet each delivery
    // stops the worker for a hand-over and writes a log line: over thousands of files that was
    // most of the delete step's time.
    const int delivered = value > 99 ? 99 : value;
    if (delivered == lastDelivered_) return;
    lastDelivered_ = delivered;
    wchar_t text[32];
    _snwprintf(text, 31, L"nProgress=%d\n", value);
    text[31] = 0;
    ::OutputDebugStringW(text);
    mf_bind_t_1<CUninstaller> bind(this, &CUninstaller::UiProgress, delivered);
    RunOnUIThread(&bind);
}

void CUninstaller::Tick() {
    if (done_ < total_) ++done_;
    Progress(DeleteProgress(done_, total_));
}

void CUninstaller::OnThread(int) {
    std::wstring version;
    if (GetFileVersionText(JoinPath(installDir_, L"duvudo.exe").c_str(), version)) productVersion_ = version;
    std::wstring pid;
    if (platform::RegReadText(HKEY_CURRENT_USER, L"Software\\ZadeViviZoraz", L"pid", platform::kSharedKey, 260, pid))
        channelId_ = Trim(pid);
    RunSteps();
}

void CUninstaller::RecordedFileDelete(const std::wstring& path, RemovedKind kind, Place place) {
    const bool user = place == Place::User;
    if (IsDryRun()) {
        platform::UserRights rights(user);
        PlanRemoval(path, kind, inUse_, nullptr, {}, user);
        return;
    }
    CRecordedDeletes recorded(kind, user);
    if (user)
        DeleteUserFile(path.c_str());
    else
        DeleteFileOrPend(path.c_str());
}

void CUninstaller::RecordedFolderDelete(const std::wstring& path, RemovedKind kind, Place place) {
    const bool user = place == Place::User;
    if (IsDryRun()) {
        platform::UserRights rights(user);
        PlanRemoval(path, kind, inUse_, nullptr, {}, user);
        return;
    }
    CRecordedDeletes recorded(kind, user);
    if (user)
        DeleteUserFolder(path.c_str());
    else
        DeleteFolderRecursive(path.c_str());
}

void CUninstaller::RunSteps() {
    const wchar_t* dir = installDir_.c_str();
    const bool dry = IsDryRun();
    CRunRecord& record = CRunRecord::Get();
    record.SetInstallDir(installDir_);
    // Nothing is stopped in a dry run: files the stop would free are found out now.
    if (dry) inUse_ = FindFilesInUse(installDir_);

    // A folder others may change is no place to load code from or to name at the next boot.
    installDirProtected_ = CheckInstallDirGuard();
    if (installDirProtected_) AddMachinePlace(installDir_);

    NotifyStart();
    Progress(1);
    {
        CStepTimer step("stop hook hosts");
        if (!dry) KillHookHosts(dir);
    }

    Log(L"start call program");
    {
        CStepTimer step("hooks");
        if (installDirProtected_) {
            config_.RunUninstallCalls(dir);
            config_.RunRundllItems(dir);
            RunRunListHooks(dir);
            RunFilePeHooks(dir);
        }
    }

    Progress(4);
    Log(L"start close all processes");
    {
        CStepTimer step("stop processes");
        if (!dry) KillProcessesInInstallPath(dir);
    }

    Progress(5);
    {
        CStepTimer step("helper hook");
        if (installDirProtected_) CallHelperDll(dir);
    }

    Log(L"remove desktop shortcuts");
    {
        CStepTimer step("shortcuts");
        for (int csidl : {CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_DESKTOPDIRECTORY}) {
            std::wstring link = JoinPath(SpecialFolder(csidl), kShortcutName);
            RecordedFileDelete(link, RemovedKind::Shortcut, csidl == CSIDL_DESKTOPDIRECTORY ? Place::User : Place::Machine);
        }

        Progress(6);
        Log(L"remove start menu shortcuts");
        std::wstring menu = JoinPath(SpecialFolder(CSIDL_COMMON_PROGRAMS), kStartMenuFolder);
        RecordedFolderDelete(menu, RemovedKind::Shortcut, Place::Machine);
    }

    {
        CStepTimer step("local data");
        std::wstring localData = SpecialFolder(CSIDL_LOCAL_APPDATA);
        std::wstring cefCache = JoinPath(localData, L"duvudo\\cef_cache");
        if (!localData.empty() && ::PathFileExistsW(cefCache.c_str()))
            RecordedFolderDelete(cefCache, RemovedKind::File, Place::User);
        Log(L"remove cef cache");
        std::wstring userData = JoinPath(localData, L"duvudo");
        if (removeUserData_) {
            Log(L"remove appdata");
            if (!localData.empty() && ::PathFileExistsW(userData.c_str()))
                RecordedFolderDelete(userData, RemovedKind::File, Place::User);
        } else if (!localData.empty()) {
            // The top-level entries stand for what they hold.
            WIN32_FIND_DATAW fd;
            platform::UniqueFind find(::FindFirstFileW(JoinPath(userData, L"*").c_str(), &fd));
            if (find) {
                do {
                    if (!std::wcscmp(fd.cFileName, L".") || !std::wcscmp(fd.cFileName, L"..") ||
                        !_wcsicmp(fd.cFileName, L"cef_cache"))
                        continue;
                    record.Kept(JoinPath(userData, fd.cFileName), KeepReason::UserData);
                } while (::FindNextFileW(find.get(), &fd));
            }
        }
    }

    Progress(7);
    Log(L"remove file by registry");
    {
        CStepTimer step("registered files");
        for (const wchar_t* list : {L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\duvudo.exe\\file_list",
                                    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\duvudo.exe\\file_pe"}) {
            std::vector<std::wstring> paths = ListRegisteredFiles(list);
            if (dry) {
                for (const std::wstring& path : paths) PlanRemoval(path, RemovedKind::File, inUse_);
            } else {
                CRecordedDeletes recorded(RemovedKind::File);
                DeleteRegisteredFiles(dir, list, leftovers_);
            }
        }
    }

    Log(L"remove registry");
    {
        CStepTimer step("registry");
        wchar_t subKey[MAX_PATH] = {};
        if (config_.GetRegAppPathSubKey(subKey, MAX_PATH) && subKey[0]) {
            std::wstring key = CollapseSeparators(subKey);
            HKEY root = config_.GetRegAppPathRoot();
            if (IsProductKey(root, key))
                RecordedKeyDelete(root, key, platform::kProductView,
                                  [&] { platform::RegDeleteTreeView(root, key.c_str(), platform::kProductView); });
            else
                Log(L"skip registry key outside the product: %s", key.c_str());
        }
        for (const wchar_t* key : {L"Software\\ZadeViviZoraz", L"Software\\DuvuDO"})
            RecordedKeyDelete(HKEY_CURRENT_USER, key, platform::kSharedKey, [&] { ::SHDeleteKeyW(HKEY_CURRENT_USER, key); });
        RecordedKeyDelete(HKEY_CLASSES_ROOT, L"ZadeVivizoraz", platform::kProductView, [] {
            platform::RegDeleteTreeView(HKEY_CLASSES_ROOT, L"ZadeVivizoraz", platform::kProductView);
        });
    }

    Progress(8);
    Log(L"remove autorun");
    {
        CStepTimer step("autorun");
        if (!dry) ::WritePrivateProfileStringW(L"auto_run", L"open", L"0", JoinPath(installDir_, L"config.set").c_str());
        RecordedValueDelete({{HKEY_CURRENT_USER, kRunKey, L"DuvuDO", platform::kSharedKey},
                             {HKEY_LOCAL_MACHINE, kRunKey, L"DuvuDO", platform::kProductView}},
                            [] { Log(L"Delete AutoRun Registry, ret = %d", DeleteAutorunRegistry(L"DuvuDO")); });
        bool hadTask = AutorunTaskExists(L"DuvuDO");
        if (!dry) Log(L"Delete AutoRun Task Schedule, ret = %d", DeleteAutorunTask(L"DuvuDO"));
        if (hadTask && (dry || !AutorunTaskExists(L"DuvuDO"))) record.RemovedTask(L"DuvuDO");
        RecordedValueDelete({{HKEY_LOCAL_MACHINE, kRunKey, L"duvudo", platform::kProductView}}, [] {
            platform::RegDeleteValueView(HKEY_LOCAL_MACHINE, kRunKey, L"duvudo", platform::kProductView);
        });
        if (Is64BitWindows()) {
            RecordedValueDelete({{HKEY_LOCAL_MACHINE, kRunKey, L"duvudo", platform::kNativeView}}, [] {
                platform::RegDeleteValueView(HKEY_LOCAL_MACHINE, kRunKey, L"duvudo", platform::kNativeView);
            });
        }
    }

    Progress(9);
    {
        CStepTimer step("uninstall entry");
        RecordedKeyDelete(HKEY_LOCAL_MACHINE, kUninstallKey, platform::kProductView, [] {
            platform::RegDeleteTreeView(HKEY_LOCAL_MACHINE, kUninstallKey, platform::kProductView);
            Log(L"Delete uninstall registry");
        });
    }

    {
        CStepTimer step("service");
        bool hadService = ServiceExists(L"dazover");
        bool deleted = dry || StopAndDeleteService(L"dazover");
        if (!deleted) Log(L"delete tessinsvc fail");
        if (hadService && deleted) record.RemovedService(L"dazover");
    }

    Log(L"start delete all files in %s", dir);
    {
        CStepTimer step("files");
        MainDeleteStep();
    }
    Log(L"end delete all files in %s", dir);

    {
        CStepTimer step("legacy uninstaller");
        RemoveLegacyUninstallerRecorded();
    }
    Log(L"start uninstall DivavezodereRO.");

    Progress(97);
    {
        CStepTimer step("tmp files");
        // The folders the main step kept are the user's: their ".tmp" files stay too.
        auto listed = [this](const wchar_t* name) {
            return config_.GetRootDirList().Contains(UpperCaseName(name).c_str());
        };
        if (dry) {
            if (!installDir_.empty()) PlanRemoval(installDir_, RemovedKind::File, inUse_, L".tmp", listed);
        } else {
            CRecordedDeletes recorded(RemovedKind::File);
            DeleteByExtension(dir, L".tmp", listed);
        }
    }

    Progress(98);
    Log(L"start create runonce bat");
    {
        CStepTimer step("reboot plan");
        if (!dry) ScheduleLeftovers(leftovers_, dir);
        for (const std::wstring& path : TakeRefusedBootItems()) record.Kept(path, KeepReason::InUse);
        // The install directory goes once nothing is kept or left in it.
        bool gone = dry ? !keptInInstallDir_ && !record.HasDeferredBelow(installDir_)
                        : ::GetFileAttributesW(dir) == INVALID_FILE_ATTRIBUTES;
        if (!installDir_.empty() && gone && !record.IsRecorded(installDir_)) record.Removed(RemovedKind::Folder, installDir_);
    }
    record.RemovalEnded();
    outcome_ = !dry && record.RestartNeeded() ? RemovalOutcome::RemovedNeedsReboot : RemovalOutcome::Removed;

    Progress(100);
    NotifyEnd();

    if (!dry) {
        CStepTimer step("registration");
        unsigned long ret = RegisterUninstall("set", channelId_, productVersion_) ? 1 : 0;
        Log(L"re unistinfo ret=%lu", ret);
    }

    _BaseModule::CAutoLocker guard(&callbackLock_);
    if (callback_) callback_->OnRealInstallEnd();
}

bool CUninstaller::CheckInstallDirGuard() {
    if (installDir_.empty()) return false;
    platform::UniqueFile folder(::CreateFileW(installDir_.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    FolderGuard guard = folder ? InspectFolder(folder.get()) : FolderGuard();
    const bool only = OnlyAdminsMayChange(guard);
    if (!only && folder && !FolderDescriptorsAreKept()) {
        Log(L"install directory %s: this system keeps no file descriptors, its protection cannot be checked",
            installDir_.c_str());
        return true;
    }
    if (!only) {
        const wchar_t* why = !guard.readable       ? L"its descriptor cannot be read"
                             : !guard.ownerTrusted ? L"not owned by Administrators or SYSTEM"
                                                   : L"others may change it";
        Log(L"install directory not protected: %s (%s%s%s): no hook is called from it and nothing in it is "
            L"handed to the next boot",
            installDir_.c_str(), why, guard.who.empty() ? L"" : L", ", guard.who.c_str());
    }
    CRunRecord::Get().SetInstallDirProtected(only);
    return only;
}

std::vector<std::wstring> CUninstaller::ListRegisteredFiles(const wchar_t* subKey) {
    std::vector<std::wstring> entries;
    if (installDir_.empty() || !::PathFileExistsW(installDir_.c_str())) return entries;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ | platform::kProductView, &key) != ERROR_SUCCESS)
        return entries;
    for (DWORD index = 0;; ++index) {
        wchar_t name[MAX_PATH] = {};
        DWORD length = MAX_PATH;
        LONG status = ::RegEnumValueW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_MORE_DATA) continue;
        if (status != ERROR_SUCCESS) break;
        std::wstring full;
        if (!JoinInsideInstallDir(installDir_, name, &full)) {
            CRunRecord::Get().Kept(JoinPath(installDir_, name), KeepReason::OutsideInstallDir);
            continue;
        }
        if (::GetFileAttributesW(full.c_str()) != INVALID_FILE_ATTRIBUTES) entries.push_back(full);
    }
    ::RegCloseKey(key);
    return entries;
}

void CUninstaller::RemoveLegacyUninstallerRecorded() {
    std::wstring programFiles = SpecialFolder(CSIDL_PROGRAM_FILES);
    if (programFiles.empty()) return;
    const std::wstring arden = JoinPath(programFiles, L"Arden");
    const std::wstring folder = JoinPath(arden, L"Duvoverozi");
    const std::wstring program = JoinPath(folder, L"Uninstall.exe");
    // Only empty folders go: in a dry run, a folder holding nothing but what goes before it.
    auto onlyHolds = [](const std::wstring& f, const std::wstring& child) {
        bool seen = false, other = false;
        removal::WalkOptions options;
        options.listOnly = true;
        options.report = [&](const removal::ItemReport& item) {
            seen = true;
            if (_wcsicmp(item.path.c_str(), f.c_str()) != 0 &&
                _wcsnicmp(item.path.c_str(), child.c_str(), child.size()) != 0)
                other = true;
        };
        removal::RemoveTree(f, options);
        return seen && !other;
    };
    bool programThere = ::PathFileExistsW(program.c_str()) != FALSE;
    bool folderThere = ::PathFileExistsW(folder.c_str()) != FALSE;
    bool ardenThere = ::PathFileExistsW(arden.c_str()) != FALSE;
    bool folderGoes = IsDryRun() && onlyHolds(folder, program);
    bool ardenGoes = IsDryRun() && folderGoes && onlyHolds(arden, folder);
    if (IsDryRun()) {
        if (programThere) PlanRemoval(program, RemovedKind::File, inUse_);
    } else {
        CRecordedDeletes recorded(RemovedKind::File);
        RemoveLegacyUninstaller();
    }
    CRunRecord& record = CRunRecord::Get();
    if (folderThere && (IsDryRun() ? folderGoes : !::PathFileExistsW(folder.c_str())))
        record.Removed(RemovedKind::Folder, folder);
    if (ardenThere && (IsDryRun() ? ardenGoes : !::PathFileExistsW(arden.c_str())))
        record.Removed(RemovedKind::Folder, arden);
}

bool CUninstaller::IsProductEntry(const std::wstring& name, const std::wstring& fullPath) {
    if (config_.GetRootDirList().Contains(UpperCaseName(name.c_str()).c_str())) return true;
    return IsPublisherSigned(fullPath.c_str());
}

int CUninstaller::CountSelectedFiles(const std::vector<std::wstring>& selected) {
    int count = 0;
    for (const std::wstring& path : selected) {
        DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) continue;
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            ++count;
        } else if (!IsDirectoryLink(attributes)) {
            count += static_cast<int>(removal::CountFiles(path));
        }
    }
    return count;
}

void CUninstaller::MainDeleteStep() {
    if (installDir_.empty() || installDir_.size() >= MAX_PATH) {
        total_ = kDefaultTotal;
        return;
    }
    // A link on the way from the drive root would lead every delete below it elsewhere.
    std::wstring link = platform::LinkOnTheWay(installDir_, std::wstring());
    if (!link.empty()) {
        Log(L"install directory refused: %s is a link", link.c_str());
        total_ = kDefaultTotal;
        return;
    }
    // One listing serves both the count and the deletion, so both meet the same entries.
    struct Entry {
        std::wstring name;
        std::wstring path;
        bool folder;
        bool product;
    };
    std::vector<Entry> entries;
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW(JoinPath(installDir_, L"*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            if (!std::wcscmp(fd.cFileName, L".") || !std::wcscmp(fd.cFileName, L"..")) continue;
            Entry e{fd.cFileName, JoinPath(installDir_, fd.cFileName), IsDirectoryEntry(fd), false};
            e.product = IsProductEntry(e.name, e.path);
            entries.push_back(std::move(e));
        } while (::FindNextFileW(h, &fd));
        ::FindClose(h);
    }

    std::vector<std::wstring> selected;
    for (const Entry& e : entries) {
        if (e.product)
            selected.push_back(e.path);
        else
            Log(L"File NOT exists in xml: %s", UpperCaseName(e.name.c_str()).c_str());
    }
    total_ = CountSelectedFiles(selected);

    const bool dry = IsDryRun();
    keptInInstallDir_ = false;
    for (const Entry& e : entries) {
        if (!e.product) {
            Log(L"File NOT exists in xml: %s", UpperCaseName(e.name.c_str()).c_str());
            CRunRecord::Get().Kept(e.path, ReasonToKeep(e.name, e.folder));
            keptInInstallDir_ = true;
            continue;
        }
        if (dry) {
            PlanRemoval(e.path, RemovedKind::File, inUse_);
            continue;
        }
        CRecordedDeletes recorded(RemovedKind::File);
        if (e.folder) {
            DeleteTree(e.path.c_str(), leftovers_, [this] { Tick(); });
        } else if (DeleteItem(e.path.c_str(), leftovers_)) {
            Log(L"Delete File: %s", e.path.c_str());
            Tick();
        }
    }
    if (dry) return;

    BOOL removed = ::RemoveDirectoryW(installDir_.c_str());
    Log(L"remove directory %s %s", installDir_.c_str(), removed ? L"suceess" : L"failed.");
}
