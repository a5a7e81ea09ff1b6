/*
 * Takes a snapshot of the sample product's footprint on the machine as a list of items in a fixed
 * order. Each item is marked present, removed, or deferred to the next boot. Files are checked for
 * existence and against the pending deletions kept by the Session Manager, and user files also
 * keep their bytes so a later snapshot can reveal changes. Registry keys and values are checked in
 * the 32-bit view unless another view is named, and the scheduled task and the service are checked
 * by name. A caller comparing two snapshots pairs items by position, so the order must stay
 * stable.
 */
#include "tools/sample_product/inventory.h"
#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <taskschd.h>
#include <algorithm>
#include <cwctype>

namespace sample_product {

namespace {

constexpr wchar_t kAppPaths[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\duvudo.exe";
constexpr wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kProductName[] = L"Vela动态壁纸";
// These two ids are passed to CoCreateInstance in TaskExists, as the class and the interface of
// the pointer it returns.
const GUID kClsidTaskScheduler = {0x0f87369f, 0xa4e5, 0x4cfc, {0xbd, 0x3e, 0x73, 0xe6, 0x15, 0x45, 0x72, 0xdd}};
const GUID kIidTaskService = {0x2faba4c7, 0x4da9, 0x4013, {0x96, 0x97, 0x20, 0xcc, 0x3f, 0xd4, 0x0f, 0x85}};

std::wstring Join(const std::wstring& a, const std::wstring& b) { return a + L"\\" + b; }

std::wstring Upper(std::wstring s) {
    for (wchar_t& c : s) c = static_cast<wchar_t>(std::towupper(c));
    return s;
}

std::wstring SpecialFolder(int csidl) {
    wchar_t path[MAX_PATH] = {};
    ::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
    // If the folder cannot be resolved, the buffer stays zeroed and an empty path is returned.
    return path;
}

std::string ReadAll(const std::wstring& path) {
    HANDLE f = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    // A missing or unopenable file reads as empty, the same as an empty file. Wide sharing lets
    // files that are open elsewhere still be read.
    if (f == INVALID_HANDLE_VALUE) return std::string();
    std::string out;
    char buf[8192];
    DWORD got = 0;
    while (::ReadFile(f, buf, sizeof(buf), &got, nullptr) && got) out.append(buf, got);
    ::CloseHandle(f);
    return out;
}

// The product's keys are looked for where its 32-bit installer writes them, unless a view is named.
bool KeyExists(HKEY root, const std::wstring& key, REGSAM view = KEY_WOW64_32KEY) {
    HKEY h = nullptr;
    // The view flag is combined with KEY_READ, so the key is opened in that registry view.
    if (::RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | view, &h) != ERROR_SUCCESS) return false;
    ::RegCloseKey(h);
    return true;
}

bool ValueExists(HKEY root, const std::wstring& key, const wchar_t* name, REGSAM view = KEY_WOW64_32KEY) {
    HKEY h = nullptr;
    if (::RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | view, &h) != ERROR_SUCCESS) return false;
    // Passing null buffers makes the query check only that the value exists.
    bool found = ::RegQueryValueExW(h, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    ::RegCloseKey(h);
    return found;
}

// Each call pairs its own CoInitialize with a CoUninitialize before returning.
bool TaskExists(const wchar_t* name) {
    ::CoInitialize(nullptr);
    ITaskService* service = nullptr;
    ITaskFolder* root = nullptr;
    IRegisteredTask* task = nullptr;
    VARIANT empty;
    ::VariantInit(&empty);
    BSTR rootName = ::SysAllocString(L"\\");
    BSTR taskName = ::SysAllocString(name);
    // Empty VARIANTs connect to the local machine as the current user. The && chain stops at the
    // first failure and leaves the later pointers null, which is why each release is guarded. Only
    // tasks in the root folder can be found.
    bool found = SUCCEEDED(::CoCreateInstance(kClsidTaskScheduler, nullptr, CLSCTX_INPROC_SERVER, kIidTaskService,
                                              reinterpret_cast<void**>(&service))) &&
                 SUCCEEDED(service->Connect(empty, empty, empty, empty)) &&
                 SUCCEEDED(service->GetFolder(rootName, &root)) && SUCCEEDED(root->GetTask(taskName, &task));
    ::SysFreeString(rootName);
    ::SysFreeString(taskName);
    if (task) task->Release();
    if (root) root->Release();
    if (service) service->Release();
    ::CoUninitialize();
    return found;
}

bool ServiceExists(const wchar_t* name) {
    SC_HANDLE scm = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    // If the service manager cannot be opened, the service is reported as absent.
    if (!scm) return false;
    // Only the query-status right is requested; whether the open succeeds is what decides that the
    // service exists.
    SC_HANDLE svc = ::OpenServiceW(scm, name, SERVICE_QUERY_STATUS);
    if (svc) ::CloseServiceHandle(svc);
    ::CloseServiceHandle(scm);
    return svc != nullptr;
}

// Walks the folder recursively and appends the full path of every file. Folders themselves are
// never listed, and a folder that cannot be listed adds nothing.
void CollectFiles(const std::wstring& folder, std::vector<std::wstring>& out) {
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW(Join(folder, L"*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            CollectFiles(Join(folder, name), out);
        else
            out.push_back(Join(folder, name));
    } while (::FindNextFileW(h, &fd));
    ::FindClose(h);
}

}  // namespace

const wchar_t* StateName(State state) {
    switch (state) {
    case State::Present: return L"present";
    case State::Removed: return L"removed";
    case State::Deferred: return L"deferred to reboot";
    }
    // Reached only for values outside the three named states.
    return L"?";
}

std::vector<std::wstring> PendingDeletes() {
    std::vector<std::wstring> out;
    HKEY h = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ, &h) !=
        ERROR_SUCCESS)
        return out;
    // PendingFileRenameOperations holds pairs of source and target strings, and an empty target
    // means delete at boot.
    DWORD type = 0, size = 0;
    if (::RegQueryValueExW(h, L"PendingFileRenameOperations", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        type == REG_MULTI_SZ && size) {
        // The two extra zero characters make sure the parse below always meets a terminator.
        std::vector<wchar_t> buf(size / sizeof(wchar_t) + 2, 0);
        ::RegQueryValueExW(h, L"PendingFileRenameOperations", nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size);
        std::vector<std::wstring> parts;
        // Splits the data into its strings up to the stored size. The list's final empty string
        // becomes an unpaired last part, which the pairing loop ignores.
        for (const wchar_t* p = buf.data(); p < buf.data() + size / sizeof(wchar_t);) {
            parts.emplace_back(p);
            p += parts.back().size() + 1;
        }
        for (size_t i = 0; i + 1 < parts.size(); i += 2) {
            if (!parts[i + 1].empty()) continue;
            std::wstring src = parts[i];
            if (src.compare(0, 4, L"\\??\\") == 0) src = src.substr(4);
            out.push_back(src);
        }
    }
    ::RegCloseKey(h);
    return out;
}

std::vector<std::wstring> RunOnceCommands() {
    std::vector<std::wstring> out;
    HKEY h = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", 0,
                        KEY_READ | KEY_WOW64_32KEY, &h) != ERROR_SUCCESS)
        return out;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameLen = 256, type = 0;
        BYTE data[2048] = {};
        // Two spare bytes of the zeroed buffer keep the string terminated even when the data fills
        // the rest.
        DWORD dataLen = sizeof(data) - 2;
        // Enumeration stops at the first call that does not succeed, which includes reaching the
        // end of the list.
        if (::RegEnumValueW(h, i, name, &nameLen, nullptr, &type, data, &dataLen) != ERROR_SUCCESS) break;
        // Only string values are listed, and REG_EXPAND_SZ values are shown unexpanded.
        if (type == REG_SZ || type == REG_EXPAND_SZ) out.emplace_back(reinterpret_cast<wchar_t*>(data));
    }
    ::RegCloseKey(h);
    return out;
}

std::vector<std::wstring> RemainingFiles(const std::wstring& installDir) {
    std::vector<std::wstring> out;
    CollectFiles(installDir, out);
    return out;
}

std::vector<Item> TakeInventory(const std::wstring& installDir) {
    std::vector<Item> items;
    std::vector<std::wstring> pending = PendingDeletes();
    // Pending paths are upper-cased once so file paths can be matched against them without regard
    // to case.
    for (std::wstring& p : pending) p = Upper(p);
    // A missing file is Removed even if a deletion is still pending for it. An existing file on
    // the pending list is Deferred, and any other existing file is Present.
    auto fileState = [&](const std::wstring& path) {
        if (!::PathFileExistsW(path.c_str())) return State::Removed;
        std::wstring up = Upper(path);
        for (const std::wstring& p : pending)
            if (p == up) return State::Deferred;
        return State::Present;
    };
    auto file = [&](Owner owner, const std::wstring& path, const wchar_t* why = L"") {
        // The fields are filled positionally, and the state is set just after.
        Item it{owner, path, why, State::Present, {}, Kind::File, L"", L"", L""};
        it.state = fileState(path);
        // Only user files keep their bytes, for the unchanged or changed comparison; product files
        // are only checked for existence.
        if (owner == Owner::User) it.bytes = ReadAll(path);
        items.push_back(it);
    };
    // Registry, task and service items always belong to the product and are never Deferred. They
    // carry the label 32-bit unless another label is passed.
    auto reg = [&](const std::wstring& what, bool present, Kind kind = Kind::Key, const std::wstring& key = L"",
                   const std::wstring& name = L"", const wchar_t* view = L"32-bit") {
        items.push_back(Item{Owner::Product, what, L"", present ? State::Present : State::Removed, {}, kind, key, name, view});
    };

    // The product's files: a sample of every kind it installs. The install directory itself is
    // not listed: it stays as long as the user's files are in it.
    for (const wchar_t* name :
         {L"Uninstall.exe", L"Duvudo.exe", L"web_helper.exe", L"product", L"config.ini", L"config.set",
          L"updatecfg.ini", L"updatecache.dat", L"mural_setup.log", L"chrome_100_percent.pak", L"resources.pak",
          L"libcef.dll", L"VelaCore.dll", L"DuvuUI.dll", L"update.dll", L"VelaExtra.dll", L"provider\\wpprovider.dll",
          L"wallpaperhelper\\Marlet12.dll", L"Utils\\7z.dll", L"Utils\\DovIVEd.dll", L"Utils\\dazover.exe",
          L"Utils\\rundll.exe", L"update\\update_a.dat", L"update\\pe_hook.exe", L"swiftshader\\libEGL.dll",
          L"locales\\l0000.pak", L"resources\\r01\\res00001.bin"})
        file(Owner::Product, Join(installDir, name));

    // The user's: never the uninstaller's to take.
    file(Owner::User, Join(installDir, L"logs\\wallpaper.log"), L"the user's folder, not listed as the product's");
    file(Owner::User, Join(installDir, L"logs\\draft.tmp"), L"a .tmp file in the user's folder, which the .tmp sweep does not enter");
    file(Owner::User, Join(installDir, L"我的壁纸清单.txt"), L"the user's file, not listed and not signed by the publisher");
    file(Owner::User, Join(installDir, L"user_tool.exe"), L"an unlisted program without the publisher's signature");
    // Per-user local application data, where the wallpaper data and the cef_cache folder are
    // looked for.
    std::wstring local = Join(SpecialFolder(CSIDL_LOCAL_APPDATA), L"duvudo");
    file(Owner::User, Join(local, L"wallpapers\\sunrise.jpg"), L"wallpaper data, kept unless the user asks");
    file(Owner::User, Join(local, L"settings.json"), L"wallpaper data, kept unless the user asks");
    file(Owner::Product, Join(local, L"cef_cache\\index"));

    // Shortcuts.
    std::wstring lnk = std::wstring(kProductName) + L".lnk";
    // The same shortcut name is checked on the all-users desktop, on the user's desktop and in the
    // product's Start menu folder.
    file(Owner::Product, Join(SpecialFolder(CSIDL_COMMON_DESKTOPDIRECTORY), lnk));
    file(Owner::Product, Join(SpecialFolder(CSIDL_DESKTOPDIRECTORY), lnk));
    file(Owner::Product, Join(Join(SpecialFolder(CSIDL_COMMON_PROGRAMS), kProductName), lnk));

    // Registry, autorun, task and service.
    const std::wstring uninstallKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\duvudo";
    reg(L"HKLM\\" + std::wstring(kAppPaths) + L" (32-bit view)", KeyExists(HKEY_LOCAL_MACHINE, kAppPaths), Kind::Key,
        L"HKLM\\" + std::wstring(kAppPaths));
    // These HKCU keys are labelled shared rather than with a view, although KeyExists still opens
    // them in the 32-bit view.
    reg(L"HKCU\\Software\\ZadeViviZoraz", KeyExists(HKEY_CURRENT_USER, L"Software\\ZadeViviZoraz"), Kind::Key,
        L"HKCU\\Software\\ZadeViviZoraz", L"", L"shared");
    reg(L"HKCU\\Software\\DuvuDO", KeyExists(HKEY_CURRENT_USER, L"Software\\DuvuDO"), Kind::Key, L"HKCU\\Software\\DuvuDO",
        L"", L"shared");
    reg(L"HKCR\\ZadeVivizoraz", KeyExists(HKEY_CLASSES_ROOT, L"ZadeVivizoraz"), Kind::Key, L"HKCR\\ZadeVivizoraz");
    reg(L"HKLM\\" + uninstallKey + L" (32-bit view)", KeyExists(HKEY_LOCAL_MACHINE, uninstallKey), Kind::Key,
        L"HKLM\\" + uninstallKey);
    const std::wstring hkcuRun = L"HKCU\\" + std::wstring(kRunKey), hklmRun = L"HKLM\\" + std::wstring(kRunKey);
    reg(L"HKCU\\...\\Run DuvuDO", ValueExists(HKEY_CURRENT_USER, kRunKey, L"DuvuDO"), Kind::Value, hkcuRun, L"DuvuDO",
        L"shared");
    // HKLM Run in both views: the product's values in the 32-bit one, and the one value its
    // installer also puts in the 64-bit one.
    reg(L"HKLM\\...\\Run DuvuDO (32-bit view)", ValueExists(HKEY_LOCAL_MACHINE, kRunKey, L"DuvuDO", KEY_WOW64_32KEY),
        Kind::Value, hklmRun, L"DuvuDO");
    reg(L"HKLM\\...\\Run duvudo (32-bit view)", ValueExists(HKEY_LOCAL_MACHINE, kRunKey, L"duvudo", KEY_WOW64_32KEY),
        Kind::Value, hklmRun, L"duvudo");
    reg(L"HKLM\\...\\Run duvudo (64-bit view)", ValueExists(HKEY_LOCAL_MACHINE, kRunKey, L"duvudo", KEY_WOW64_64KEY),
        Kind::Value, hklmRun, L"duvudo", L"64-bit");
    // Task and service items have no key; the name field carries the task or service name.
    reg(L"task DuvuDO", TaskExists(L"DuvuDO"), Kind::Task, L"", L"DuvuDO");
    reg(L"service dazover", ServiceExists(L"dazover"), Kind::Service, L"", L"dazover");
    return items;
}

}  // namespace sample_product
