#include "engine/uninstall_steps.h"
#include <shlobj.h>
#include <shlwapi.h>
#include <cwchar>
#include <cwctype>
#include "base/log.h"
#include "base/paths.h"
#include "base/product_keys.h"
#include "base/text.h"
#include "base/secure_folder.h"
#include "config/root_dir_list.h"
#include "config/setup_config.h"
#include "engine/autorun.h"
#include "engine/install_path.h"
#include "engine/item_fate.h"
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

using product_keys::kAppPathsKey;
using product_keys::kAutorunValue;
using product_keys::kOldAutorunValue;
using product_keys::kRunKey;
using product_keys::kUninstallKey;
constexpr wchar_t kShortcutName[] = L"Vela动态壁纸.lnk";
constexpr wchar_t kStartMenuFolder[] = L"Vela动态壁纸";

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

// The key comes from the project file, not from this program: a key tree it names is deleted only
// when it is the product's own App Paths or uninstall key, or lies below one of them.
bool IsProductKey(HKEY root, const std::wstring& key) {
    if (root != HKEY_LOCAL_MACHINE) return false;
    for (const wchar_t* own : {kAppPathsKey, kUninstallKey}) {
        size_t n = std::wcslen(own);
        if (key.size() >= n && _wcsnicmp(key.c_str(), own, n) == 0 && (key.size() == n || key[n] == L'\\'))
            return true;
    }
    return false;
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

bool Exists(const std::wstring& path) { return ::PathFileExistsW(path.c_str()) != FALSE; }

}  // namespace

CUninstallSteps::CUninstallSteps(CSetupConfig& config, const RunContext& run, const std::wstring& installDir,
                                 bool removeUserData, IRemovalSink& sink, BootPlan& bootPlan,
                                 std::function<void(int)> progress)
    : config_(config), run_(run), installDir_(installDir), removeUserData_(removeUserData), sink_(sink), bootPlan_(bootPlan),
      progress_(std::move(progress)) {}

int CUninstallSteps::DeleteProgress(int done, int total) {
    if (total <= 0) return 98;
    float value = 10.0f + 88.0f * static_cast<float>(done) / static_cast<float>(total);
    return static_cast<int>(value);
}

void CUninstallSteps::Tick() {
    if (done_ < total_) ++done_;
    progress_(DeleteProgress(done_, total_));
}

void CUninstallSteps::Prepare() {
    std::wstring version;
    if (GetFileVersionText(JoinPath(installDir_, L"duvudo.exe").c_str(), version)) productVersion_ = version;
    std::wstring pid;
    if (platform::RegReadText(HKEY_CURRENT_USER, product_keys::kMakerUserKey, L"pid", platform::kSharedKey, 260, pid))
        channelId_ = text::Trim(pid);
    CRunRecord::Get().SetInstallDir(installDir_);
    // Held from now to the reboot plan: nobody renames it, or swaps a link in on its way, while
    // the hooks run and its entries go.
    if (!installDir_.empty() && installDir_.size() < MAX_PATH && !installDirHeld_.Open(installDir_, &notHeldWhy_) &&
        Exists(installDir_))
        Log(L"install directory not held: %s: nothing in it is touched", notHeldWhy_.c_str());
    // A folder others may change is no place to load code from or to name at the next boot.
    ForgetHookFolders();
    installDirProtected_ = installDirHeld_.held() && CheckInstallDirGuard();
    if (installDirProtected_) bootPlan_.AddSafePlace(installDir_);
}

bool CUninstallSteps::CheckInstallDirGuard() {
    if (installDir_.empty()) return false;
    PlaceVerdict verdict = InspectPlace(installDir_);
    if (verdict.unknowable) {
        Log(L"install directory %s: this system keeps no file descriptors, its protection cannot be checked",
            installDir_.c_str());
        return true;
    }
    if (!verdict.isProtected)
        Log(L"install directory not protected: %s (%s): no hook is called from it, and nothing in it is moved aside "
            L"or handed to the next boot",
            installDir_.c_str(), verdict.why.c_str());
    CRunRecord::Get().SetInstallDirProtected(verdict.isProtected);
    return verdict.isProtected;
}

void CUninstallSteps::StopHookHosts() { sink_.StopHookHosts(installDir_); }

// The product's own uninstall programs and hooks (each records itself, and a dry run calls none):
// never from a folder others may change.
bool CUninstallSteps::MayCallHooks() const {
    Observed seen;
    seen.present = true;
    seen.calledFromUnprotected = !installDirProtected_;
    return DecideFate(PathItem(ItemKind::HookCall, installDir_), seen).fate == Fate::Removed;
}

void CUninstallSteps::CallUninstallPrograms() {
    if (!MayCallHooks()) return;
    config_.RunUninstallCalls(installDir_.c_str(), run_.dryRun);
    config_.RunRundllItems(installDir_.c_str(), run_.dryRun);
}

void CUninstallSteps::RunProductHooks() {
    if (!MayCallHooks()) return;
    RunRunListHooks(installDir_.c_str(), run_.dryRun);
    RunFilePeHooks(installDir_.c_str(), run_.dryRun);
}

void CUninstallSteps::StopProcesses() { sink_.StopProcesses(installDir_); }

void CUninstallSteps::CallHelperDll() {
    if (MayCallHooks()) ::CallHelperDll(installDir_.c_str(), run_.dryRun);
}

void CUninstallSteps::RemoveDesktopShortcuts() {
    sink_.RemoveMachineItem(JoinPath(SpecialFolder(CSIDL_COMMON_DESKTOPDIRECTORY), kShortcutName), RemovedKind::Shortcut);
    sink_.RemoveUserItem(JoinPath(SpecialFolder(CSIDL_DESKTOPDIRECTORY), kShortcutName), RemovedKind::Shortcut);
}

void CUninstallSteps::RemoveStartMenuFolder() {
    sink_.RemoveMachineItem(JoinPath(SpecialFolder(CSIDL_COMMON_PROGRAMS), kStartMenuFolder), RemovedKind::Shortcut);
}

void CUninstallSteps::RemoveLocalData() {
    std::wstring localData = SpecialFolder(CSIDL_LOCAL_APPDATA);
    std::wstring cefCache = JoinPath(localData, L"duvudo\\cef_cache");
    std::wstring userData = JoinPath(localData, L"duvudo");
    // Looked at and listed with the user's rights: as administrator, a junction put there would
    // bring another user's file names into the result file.
    platform::UserRights rights;
    if (rights.unavailable()) {
        if (!localData.empty()) KeepWithoutUserRights(userData, rights.error());
        return;
    }
    if (!localData.empty() && Exists(cefCache)) sink_.RemoveUserItem(cefCache, RemovedKind::File);
    Log(L"remove cef cache");
    if (removeUserData_) {
        Log(L"remove appdata");
        if (!localData.empty() && Exists(userData)) sink_.RemoveUserItem(userData, RemovedKind::File);
        return;
    }
    if (localData.empty()) return;
    // The top-level entries stand for what they hold.
    WIN32_FIND_DATAW fd;
    platform::UniqueFind find(::FindFirstFileW(JoinPath(userData, L"*").c_str(), &fd));
    if (!find) return;
    do {
        if (!std::wcscmp(fd.cFileName, L".") || !std::wcscmp(fd.cFileName, L"..") || !_wcsicmp(fd.cFileName, L"cef_cache"))
            continue;
        sink_.Keep(JoinPath(userData, fd.cFileName), KeepReason::UserData);
    } while (::FindNextFileW(find.get(), &fd));
}

void CUninstallSteps::RemoveListedFiles() {
    if (!installDirHeld_.held()) return;
    const std::wstring& base = installDirHeld_.path();
    for (const wchar_t* list : {product_keys::kFileListKey, product_keys::kFilePeKey})
        for (const std::wstring& path : ListedInstallEntries(installDir_, list, sink_))
            if (path.size() > base.size() + 1 && !_wcsnicmp(path.c_str(), base.c_str(), base.size()) &&
                path[base.size()] == L'\\')
                sink_.RemoveListedEntry(Place(), path.substr(base.size() + 1));
}

void CUninstallSteps::RemoveRegistry() {
    wchar_t subKey[MAX_PATH] = {};
    if (config_.GetRegAppPathSubKey(subKey, MAX_PATH) && subKey[0]) {
        std::wstring key = CollapseSeparators(subKey);
        HKEY root = config_.GetRegAppPathRoot();
        if (IsProductKey(root, key)) {
            sink_.RemoveKey({root, key, platform::kProductView});
        } else {
            Log(L"skip registry key outside the product: %s", key.c_str());
            sink_.KeepKey({root, key, platform::kProductView}, KeepReason::OutsideProduct);
        }
    }
    for (const wchar_t* key : {product_keys::kMakerUserKey, product_keys::kProductUserKey})
        sink_.RemoveKey({HKEY_CURRENT_USER, key, platform::kSharedKey});
    sink_.RemoveKey({HKEY_CLASSES_ROOT, product_keys::kProtocolKey, platform::kProductView});
}

void CUninstallSteps::RemoveAutorun() {
    sink_.SetInstallDirIni(Place(), L"config.set", L"auto_run", L"open", L"0");
    // The user's value and the machine's, as the product's own removal of its start deletes
    // them (its line says 1 whatever was there).
    sink_.RemoveValues({{HKEY_CURRENT_USER, kRunKey, kAutorunValue, platform::kSharedKey},
                        {HKEY_LOCAL_MACHINE, kRunKey, kAutorunValue, platform::kProductView}},
                       L"Delete AutoRun Registry, ret = 1");
    sink_.RemoveTask(kAutorunValue);
    sink_.RemoveValues({{HKEY_LOCAL_MACHINE, kRunKey, kOldAutorunValue, platform::kProductView}});
    if (Is64BitWindows()) sink_.RemoveValues({{HKEY_LOCAL_MACHINE, kRunKey, kOldAutorunValue, platform::kNativeView}});
}

void CUninstallSteps::RemoveUninstallEntry() {
    sink_.RemoveKey({HKEY_LOCAL_MACHINE, kUninstallKey, platform::kProductView}, L"Delete uninstall registry");
}

void CUninstallSteps::RemoveService() { sink_.RemoveService(L"dazover"); }

std::vector<std::wstring> ListedInstallEntries(const std::wstring& installDir_, const wchar_t* subKey,
                                               IRemovalSink& sink) {
    std::vector<std::wstring> entries;
    if (installDir_.empty() || !Exists(installDir_)) return entries;
    platform::UniqueHKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ | platform::kProductView, key.put()) != ERROR_SUCCESS)
        return entries;
    for (DWORD index = 0;; ++index) {
        wchar_t name[MAX_PATH] = {};
        DWORD length = MAX_PATH;  // names up to 259 characters
        LONG status = ::RegEnumValueW(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_MORE_DATA) continue;  // too long a name: skip it, keep the rest
        if (status != ERROR_SUCCESS) break;
        std::wstring full;
        bool throughLink = false;
        if (!JoinInsideInstallDir(installDir_, name, &full, &throughLink)) {
            sink.Keep(JoinPath(installDir_, name), throughLink ? KeepReason::ThroughLink : KeepReason::OutsideInstallDir);
            continue;
        }
        if (::GetFileAttributesW(full.c_str()) != INVALID_FILE_ATTRIBUTES) entries.push_back(full);
    }
    return entries;
}

bool CUninstallSteps::IsProductEntry(const std::wstring& name, const std::wstring& fullPath) {
    if (config_.GetRootDirList().Contains(UpperCaseName(name.c_str()).c_str())) return true;
    return IsPublisherSigned(fullPath.c_str());
}

void CUninstallSteps::RemoveInstallDirFiles() {
    if (installDir_.empty() || installDir_.size() >= MAX_PATH) return;
    // A link on the way from the drive root would lead every delete below it elsewhere.
    std::wstring link = platform::LinkOnTheWay(installDir_, std::wstring());
    if (!link.empty()) {
        Log(L"install directory refused: %s is a link", link.c_str());
        sink_.Keep(installDir_, KeepReason::ThroughLink);
        return;
    }
    if (!installDirHeld_.held()) {
        if (Exists(installDir_)) sink_.Keep(installDir_, KeepReason::NotHeld);
        return;
    }
    // One listing, through the held handle, serves both the count and the deletion, so both
    // meet the same entries.
    struct Entry {
        removal::ListedEntry listed;
        std::wstring path;
        bool product;
    };
    std::vector<Entry> entries;
    std::vector<removal::ListedEntry> listing;
    if (!installDirHeld_.List(listing)) Log(L"cannot list %s", installDir_.c_str());
    for (removal::ListedEntry& e : listing) {
        Entry entry{e, JoinPath(installDirHeld_.path(), e.name.c_str()), false};
        entry.product = IsProductEntry(e.name, entry.path);
        entries.push_back(std::move(entry));
    }

    int total = 0;
    for (const Entry& e : entries) {
        if (!e.product) {
            Log(L"File NOT exists in xml: %s", UpperCaseName(e.listed.name.c_str()).c_str());
            continue;
        }
        if (!(e.listed.attributes & FILE_ATTRIBUTE_DIRECTORY))
            ++total;
        else if (!IsDirectoryLink(e.listed.attributes))
            total += static_cast<int>(removal::CountFiles(
                removal::ChildRoot{installDirHeld_.get(), e.listed.name, e.path, e.listed.attributes}));
    }
    total_ = total;

    for (const Entry& e : entries) {
        if (e.product) {
            sink_.RemoveInstallEntry(Place(), e.listed, [this] { Tick(); });
            continue;
        }
        Log(L"File NOT exists in xml: %s", UpperCaseName(e.listed.name.c_str()).c_str());
        sink_.Keep(e.path, ReasonToKeep(e.listed.name, (e.listed.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0));
    }
    sink_.RemoveInstallDir(Place());
}

// "Arden\Duvoverozi\Uninstall.exe" under the program files folder, an uninstaller of old, and
// its folders when nothing else is in them.
void CUninstallSteps::RemoveLegacyUninstaller() {
    std::wstring programFiles = SpecialFolder(CSIDL_PROGRAM_FILES);
    if (programFiles.empty()) return;
    const std::wstring arden = JoinPath(programFiles, L"Arden");
    const std::wstring folder = JoinPath(arden, L"Duvoverozi");
    sink_.RemoveNow(JoinPath(folder, L"Uninstall.exe"));
    sink_.RemoveEmptyFolder(folder);
    sink_.RemoveEmptyFolder(arden);
}

void CUninstallSteps::RemoveTmpFiles() {
    // The folders the main step kept are the user's: their ".tmp" files stay too.
    sink_.RemoveByExtension(Place(), L".tmp", [this](const wchar_t* name) {
        return config_.GetRootDirList().Contains(UpperCaseName(name).c_str());
    });
}

void CUninstallSteps::FinishRebootPlan() { sink_.FinishRebootPlan(Place()); }

void CUninstallSteps::ReportRemoval() {
    unsigned long ret = RegisterUninstall("set", channelId_, productVersion_) ? 1 : 0;
    Log(L"re unistinfo ret=%lu", ret);
}
