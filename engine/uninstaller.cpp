#include "engine/uninstaller.h"
#include <shlobj.h>
#include <shlwapi.h>
#include <cwchar>
#include <cwctype>
#include "base/log.h"
#include "base/paths.h"
#include "base/ui_thread.h"
#include "config/root_dir_list.h"
#include "config/setup_config.h"
#include "engine/autorun.h"
#include "engine/file_removal.h"
#include "engine/process_control.h"
#include "engine/product_hooks.h"
#include "platform/no_follow.h"
#include "platform/registry.h"
#include "platform/signer.h"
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
    wchar_t text[32];
    _snwprintf(text, 31, L"nProgress=%d\n", value);
    text[31] = 0;
    ::OutputDebugStringW(text);
    mf_bind_t_1<CUninstaller> bind(this, &CUninstaller::UiProgress, value > 99 ? 99 : value);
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

void CUninstaller::RunSteps() {
    const int rebootItemsBefore = RebootItemCount();
    const wchar_t* dir = installDir_.c_str();

    NotifyStart();
    Progress(1);
    KillHookHosts(dir);

    Log(L"start call program");
    config_.RunUninstallCalls(dir);
    config_.RunRundllItems(dir);
    RunRunListHooks(dir);
    RunFilePeHooks(dir);

    Progress(4);
    Log(L"start close all processes");
    KillProcessesInInstallPath(dir);

    Progress(5);
    CallHelperDll(dir);

    Log(L"remove desktop shortcuts");
    DeleteFileOrPend(JoinPath(SpecialFolder(CSIDL_COMMON_DESKTOPDIRECTORY), kShortcutName).c_str());
    DeleteFileOrPend(JoinPath(SpecialFolder(CSIDL_DESKTOPDIRECTORY), kShortcutName).c_str());

    Progress(6);
    Log(L"remove start menu shortcuts");
    DeleteFolderRecursive(JoinPath(SpecialFolder(CSIDL_COMMON_PROGRAMS), kStartMenuFolder).c_str());

    std::wstring localData = SpecialFolder(CSIDL_LOCAL_APPDATA);
    std::wstring cefCache = JoinPath(localData, L"duvudo\\cef_cache");
    if (!localData.empty() && ::PathFileExistsW(cefCache.c_str())) DeleteFolderRecursive(cefCache.c_str());
    Log(L"remove cef cache");
    if (removeUserData_) {
        Log(L"remove appdata");
        std::wstring userData = JoinPath(localData, L"duvudo");
        if (!localData.empty() && ::PathFileExistsW(userData.c_str())) DeleteFolderRecursive(userData.c_str());
    }

    Progress(7);
    Log(L"remove file by registry");
    DeleteRegisteredFiles(dir, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\duvudo.exe\\file_list", leftovers_);
    DeleteRegisteredFiles(dir, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\duvudo.exe\\file_pe", leftovers_);

    Log(L"remove registry");
    wchar_t subKey[MAX_PATH] = {};
    if (config_.GetRegAppPathSubKey(subKey, MAX_PATH) && subKey[0]) {
        std::wstring key = CollapseSeparators(subKey);
        if (IsProductKey(config_.GetRegAppPathRoot(), key))
            platform::RegDeleteTreeView(config_.GetRegAppPathRoot(), key.c_str(), platform::kProductView);
        else
            Log(L"skip registry key outside the product: %s", key.c_str());
    }
    ::SHDeleteKeyW(HKEY_CURRENT_USER, L"Software\\ZadeViviZoraz");
    ::SHDeleteKeyW(HKEY_CURRENT_USER, L"Software\\DuvuDO");
    platform::RegDeleteTreeView(HKEY_CLASSES_ROOT, L"ZadeVivizoraz", platform::kProductView);

    Progress(8);
    Log(L"remove autorun");
    ::WritePrivateProfileStringW(L"auto_run", L"open", L"0", JoinPath(installDir_, L"config.set").c_str());
    Log(L"Delete AutoRun Registry, ret = %d", DeleteAutorunRegistry(L"DuvuDO"));
    Log(L"Delete AutoRun Task Schedule, ret = %d", DeleteAutorunTask(L"DuvuDO"));
    platform::RegDeleteValueView(HKEY_LOCAL_MACHINE, kRunKey, L"duvudo", platform::kProductView);
    if (Is64BitWindows()) platform::RegDeleteValueView(HKEY_LOCAL_MACHINE, kRunKey, L"duvudo", platform::kNativeView);

    Progress(9);
    platform::RegDeleteTreeView(HKEY_LOCAL_MACHINE, kUninstallKey, platform::kProductView);
    Log(L"Delete uninstall registry");

    if (!StopAndDeleteService(L"dazover")) Log(L"delete tessinsvc fail");

    Log(L"start delete all files in %s", dir);
    MainDeleteStep();
    Log(L"end delete all files in %s", dir);

    RemoveLegacyUninstaller();
    Log(L"start uninstall DivavezodereRO.");

    Progress(97);
    // The folders the main step kept are the user's: their ".tmp" files stay too.
    DeleteByExtension(dir, L".tmp", [this](const wchar_t* name) {
        return config_.GetRootDirList().Contains(UpperCaseName(name).c_str());
    });

    Progress(98);
    Log(L"start create runonce bat");
    ScheduleLeftovers(leftovers_, dir);
    outcome_ = RebootItemCount() > rebootItemsBefore ? RemovalOutcome::RemovedNeedsReboot : RemovalOutcome::Removed;

    Progress(100);
    NotifyEnd();

    unsigned long ret = RegisterUninstall("set", channelId_, productVersion_) ? 1 : 0;
    Log(L"re unistinfo ret=%lu", ret);

    _BaseModule::CAutoLocker guard(&callbackLock_);
    if (callback_) callback_->OnRealInstallEnd();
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

    for (const Entry& e : entries) {
        if (!e.product) {
            Log(L"File NOT exists in xml: %s", UpperCaseName(e.name.c_str()).c_str());
            continue;
        }
        if (e.folder) {
            DeleteTree(e.path.c_str(), leftovers_, [this] { Tick(); });
        } else if (DeleteItem(e.path.c_str(), leftovers_)) {
            Log(L"Delete File: %s", e.path.c_str());
            Tick();
        }
    }

    BOOL removed = ::RemoveDirectoryW(installDir_.c_str());
    Log(L"remove directory %s %s", installDir_.c_str(), removed ? L"suceess" : L"failed.");
}
