// Installs the sample "Vela" product into the running (Wine) Windows the way the product's own
// installer does: files, App Paths values and lists, product keys, uninstall entry, Run values,
// scheduled task, shortcuts, service and local user data; plus things the product does not own.
//
//   sample_install.exe /payload=<folder of built fixtures> [/dir=<install dir>]
//                      [/run=quit|stubborn] [/hold] [/runtime=<files>] [/installdate=<text>]
//
// /run leaves the product running (one that quits on the product's quit event, or one that does
// not); /hold keeps "updatecache.dat" open without sharing, as a running updater would.
// Prints the install directory and exits 0, or prints what failed and exits 1.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <taskschd.h>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// The 32-bit registry view is the default in SetString, so these keys are written there unless a
// view is passed.
constexpr wchar_t kAppPaths[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\duvudo.exe";
constexpr wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\duvudo";
constexpr wchar_t kProductName[] = L"Vela动态壁纸";
const GUID kClsidTaskScheduler = {0x0f87369f, 0xa4e5, 0x4cfc, {0xbd, 0x3e, 0x73, 0xe6, 0x15, 0x45, 0x72, 0xdd}};
const GUID kIidTaskService = {0x2faba4c7, 0x4da9, 0x4013, {0x96, 0x97, 0x20, 0xcc, 0x3f, 0xd4, 0x0f, 0x85}};
const GUID kIidExecAction = {0x4c3d624d, 0xfd6b, 0x49a3, {0xb9, 0xb7, 0x09, 0xcb, 0x3c, 0xd3, 0xf0, 0x47}};

// Every failed step is recorded here and the install carries on. wmain prints them all and returns
// 1 if any were recorded.
std::vector<std::wstring> g_failures;

void Fail(const std::wstring& what) { g_failures.push_back(what); }

// A separator is added only when a does not already end in one. "C:\a" and "C:\a\" both join with
// "b" to "C:\a\b".
std::wstring Join(const std::wstring& a, const std::wstring& b) {
    return (!a.empty() && (a.back() == L'\\' || a.back() == L'/')) ? a + b : a + L"\\" + b;
}

// SHCreateDirectoryExW creates every missing parent. A folder that already exists is not counted
// as a failure.
void MakeDirs(const std::wstring& path) {
    int r = ::SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
    if (r != ERROR_SUCCESS && r != ERROR_ALREADY_EXISTS && r != ERROR_FILE_EXISTS) Fail(L"folder " + path);
}

// The parent folder is everything before the last backslash, and it is created first when missing.
// CREATE_ALWAYS replaces any earlier file, so running the install again rewrites each file with
// the same content.
void WriteBytes(const std::wstring& path, const std::string& bytes) {
    std::wstring folder = path.substr(0, path.find_last_of(L'\\'));
    if (!::PathIsDirectoryW(folder.c_str())) MakeDirs(folder);
    HANDLE f = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return Fail(L"write " + path);
    DWORD written = 0;
    ::WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(f);
}

// The source is looked up by name in the payload folder. FALSE lets the copy overwrite an existing
// target.
void CopyPayload(const std::wstring& payload, const wchar_t* from, const std::wstring& to) {
    std::wstring folder = to.substr(0, to.find_last_of(L'\\'));
    if (!::PathIsDirectoryW(folder.c_str())) MakeDirs(folder);
    if (!::CopyFileW(Join(payload, from).c_str(), to.c_str(), FALSE)) Fail(L"copy " + std::wstring(from) + L" -> " + to);
}

// The product's installer is a 32-bit program: its keys live in the 32-bit view, whichever build
// of ours installs the sample.
void SetString(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value,
               REGSAM view = KEY_WOW64_32KEY) {
    // KEY_SET_VALUE with the chosen view opens the key, creating it and any missing parents if
    // needed.
    HKEY h = nullptr;
    if (::RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &h, nullptr) != ERROR_SUCCESS)
        return Fail(L"key " + key);
    // The byte count includes the terminating null: "0" is written as 4 bytes. A null name sets
    // the key's default value.
    if (::RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) != ERROR_SUCCESS)
        Fail(L"value " + key + L"\\" + (name ? name : L""));
    ::RegCloseKey(h);
}

// CSIDL_FLAG_CREATE creates the folder if absent. If the call fails, the buffer stays zeroed and
// the result is empty.
std::wstring SpecialFolder(int csidl) {
    wchar_t path[MAX_PATH] = {};
    ::SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path);
    return path;
}

void MakeShortcut(const std::wstring& target, const std::wstring& link, const std::wstring& icon, int iconIndex) {
    std::wstring folder = link.substr(0, link.find_last_of(L'\\'));
    if (!::PathIsDirectoryW(folder.c_str())) MakeDirs(folder);
    IShellLinkW* sl = nullptr;
    IPersistFile* pf = nullptr;
    // The chain stops at the first failing call. The releases below handle whichever interfaces
    // were obtained. CoInitialize must already have run, which wmain does before calling this.
    bool ok = SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                           reinterpret_cast<void**>(&sl))) &&
              SUCCEEDED(sl->SetPath(target.c_str())) &&
              SUCCEEDED(sl->SetIconLocation(icon.c_str(), iconIndex)) &&
              SUCCEEDED(sl->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&pf))) &&
              SUCCEEDED(pf->Save(link.c_str(), TRUE));
    if (pf) pf->Release();
    if (sl) sl->Release();
    if (!ok) Fail(L"shortcut " + link);
}

// The product's log-on task. Wine's Task Scheduler cannot make log-on triggers, so the sample
// task carries the action only: what the uninstaller must remove is the task of that name.
void RegisterTask(const std::wstring& exe) {
    ITaskService* service = nullptr;
    ITaskFolder* root = nullptr;
    ITaskDefinition* def = nullptr;
    IActionCollection* actions = nullptr;
    IAction* action = nullptr;
    IExecAction* exec = nullptr;
    IRegisteredTask* task = nullptr;
    VARIANT empty;
    ::VariantInit(&empty);
    // Connect with empty variants connects to the local machine as the current user.
    bool ok = SUCCEEDED(::CoCreateInstance(kClsidTaskScheduler, nullptr, CLSCTX_INPROC_SERVER, kIidTaskService,
                                           reinterpret_cast<void**>(&service))) &&
              SUCCEEDED(service->Connect(empty, empty, empty, empty));
    BSTR rootName = ::SysAllocString(L"\\");
    // Each step runs only if all earlier steps succeeded, so a failure anywhere leaves ok false
    // and skips registration.
    ok = ok && SUCCEEDED(service->GetFolder(rootName, &root)) && SUCCEEDED(service->NewTask(0, &def)) &&
         SUCCEEDED(def->get_Actions(&actions)) && SUCCEEDED(actions->Create(TASK_ACTION_EXEC, &action)) &&
         SUCCEEDED(action->QueryInterface(kIidExecAction, reinterpret_cast<void**>(&exec)));
    if (ok) {
        std::wstring quoted = L"\"" + exe + L"\"";
        BSTR path = ::SysAllocString(quoted.c_str());
        BSTR args = ::SysAllocString(L"/autorun --from=task");
        exec->put_Path(path);
        exec->put_Arguments(args);
        ::SysFreeString(path);
        ::SysFreeString(args);
        BSTR name = ::SysAllocString(L"DuvuDO");
        VARIANT none;
        ::VariantInit(&none);
        // TASK_CREATE_OR_UPDATE replaces a task of the same name, so the install can be run again
        // on the same machine.
        ok = SUCCEEDED(root->RegisterTaskDefinition(name, def, TASK_CREATE_OR_UPDATE, none, none,
                                                    TASK_LOGON_INTERACTIVE_TOKEN, none, &task));
        ::SysFreeString(name);
    }
    ::SysFreeString(rootName);
    // Interfaces that were never obtained are still null and are skipped.
    for (IUnknown* p : std::initializer_list<IUnknown*>{task, exec, action, actions, def, root, service})
        if (p) p->Release();
    if (!ok) Fail(L"scheduled task DuvuDO");
}

void InstallService(const std::wstring& exe) {
    SC_HANDLE scm = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!scm) return Fail(L"service manager");
    // An existing service of this name is reused rather than created again, so a second install
    // does not fail here.
    SC_HANDLE svc = ::OpenServiceW(scm, L"dazover", SERVICE_ALL_ACCESS);
    if (!svc)
        svc = ::CreateServiceW(scm, L"dazover", L"dazover", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                               SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, (L"\"" + exe + L"\"").c_str(),
                               nullptr, nullptr, nullptr, nullptr, nullptr);
    // Only the service manager and the service handle count as failures. The start's result is not
    // checked.
    if (!svc) {
        ::CloseServiceHandle(scm);
        return Fail(L"service dazover");
    }
    ::StartServiceW(svc, 0, nullptr);
    ::CloseServiceHandle(svc);
    ::CloseServiceHandle(scm);
}

// Starts a payload program detached; waits until it says it is ready.
void StartStub(const std::wstring& exe, const std::wstring& args) {
    // CreateProcessW may write into its command line, so the command is copied into a writable
    // buffer with a null at the end.
    std::wstring cmd = L"\"" + exe + L"\" " + args;
    std::vector<wchar_t> buf(cmd.begin(), cmd.end());
    buf.push_back(0);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(exe.c_str(), buf.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &si, &pi))
        return Fail(L"start " + exe);
    wchar_t name[64];
    // The stub is expected to create an event named after its process id; process 1234 gives
    // "VelaStubReady_1234".
    _snwprintf(name, 63, L"VelaStubReady_%lu", pi.dwProcessId);
    name[63] = 0;
    // The loop polls for the event 200 times with 50 ms waits, about 10 seconds in all. Once the
    // event is found, it waits up to a further 10 seconds for it to be signalled. If the process
    // exits first, the loop stops without a failure.
    for (int i = 0; i < 200; ++i) {
        HANDLE ready = ::OpenEventW(SYNCHRONIZE, FALSE, name);
        if (ready) {
            ::WaitForSingleObject(ready, 10000);
            ::CloseHandle(ready);
            break;
        }
        if (::WaitForSingleObject(pi.hProcess, 50) == WAIT_OBJECT_0) break;
    }
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
}

// The name match ignores case and must be followed by "=". "/DIR=C:\x" returns "C:\x". Only the
// first match counts, and the fallback is returned when no argument matches.
std::wstring Arg(int argc, wchar_t** argv, const wchar_t* name, const wchar_t* fallback) {
    size_t n = std::wcslen(name);
    for (int i = 1; i < argc; ++i)
        if (!_wcsnicmp(argv[i], name, n) && argv[i][n] == L'=') return argv[i] + n + 1;
    return fallback;
}

bool Flag(int argc, wchar_t** argv, const wchar_t* name) {
    for (int i = 1; i < argc; ++i)
        if (!_wcsicmp(argv[i], name)) return true;
    return false;
}

// FILETIME counts 100-nanosecond units, so one day is 864,000,000,000 units. The default of 30
// days takes 25,920,000,000,000 from the current time. The result is then printed in local time.
std::wstring DateDaysAgo(int days) {
    FILETIME ft;
    ::GetSystemTimeAsFileTime(&ft);
    ULARGE_INTEGER t{{ft.dwLowDateTime, ft.dwHighDateTime}};
    t.QuadPart -= static_cast<ULONGLONG>(days) * 24ULL * 3600ULL * 10000000ULL;
    ft.dwLowDateTime = t.LowPart;
    ft.dwHighDateTime = t.HighPart;
    SYSTEMTIME utc, local;
    ::FileTimeToSystemTime(&ft, &utc);
    ::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
    wchar_t text[32];
    _snwprintf(text, 31, L"%04d-%02d-%02d %02d:%02d:%02d", local.wYear, local.wMonth, local.wDay, local.wHour,
               local.wMinute, local.wSecond);
    text[31] = 0;
    return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring payload = Arg(argc, argv, L"/payload", L"");
    // A missing payload is a usage error and exits with 2, unlike 1, which means one or more
    // install steps failed.
    if (payload.empty()) {
        std::fwprintf(stderr, L"usage: sample_install /payload=<folder> [/dir=<install dir>] [/run=quit|stubborn] [/hold]\n");
        return 2;
    }
    std::wstring dir = Arg(argc, argv, L"/dir", (SpecialFolder(CSIDL_PROGRAM_FILES) + L"\\Vela").c_str());
    // _wtoi gives 0 for text that is not a number, and then no runtime files are written.
    int runtimeFiles = _wtoi(Arg(argc, argv, L"/runtime", L"2400").c_str());
    std::wstring installDate = Arg(argc, argv, L"/installdate", DateDaysAgo(30).c_str());
    ::CoInitialize(nullptr);
    // COM is initialised before the task and shortcuts are made, and released only after the last
    // stub starts.
    MakeDirs(dir);

    // The product's own files.
    CopyPayload(payload, L"Uninstall_signed.exe", Join(dir, L"Uninstall.exe"));
    CopyPayload(payload, L"proc_stub.exe", Join(dir, L"Duvudo.exe"));
    CopyPayload(payload, L"proc_stub.exe", Join(dir, L"web_helper.exe"));
    CopyPayload(payload, L"hook_dll_publisher.dll", Join(dir, L"provider\\wpprovider.dll"));
    CopyPayload(payload, L"hook_dll_publisher.dll", Join(dir, L"wallpaperhelper\\Marlet12.dll"));
    CopyPayload(payload, L"hook_dll_publisher.dll", Join(dir, L"update\\pe_hook.dll"));
    CopyPayload(payload, L"recorder_publisher.exe", Join(dir, L"update\\pe_hook.exe"));
    CopyPayload(payload, L"hook_runlist_publisher.dll", Join(dir, L"Utils\\runlist_hook.dll"));
    CopyPayload(payload, L"rundll_launcher_publisher.exe", Join(dir, L"Utils\\rundll.exe"));
    CopyPayload(payload, L"rundll_launcher_publisher.exe", Join(dir, L"Utils\\rundll64.exe"));
    CopyPayload(payload, L"DovIVEd_signed.dll", Join(dir, L"Utils\\DovIVEd.dll"));
    CopyPayload(payload, L"7z.dll", Join(dir, L"Utils\\7z.dll"));
    CopyPayload(payload, L"hook_stub.dll", Join(dir, L"Utils\\VelaHp.dll"));
    CopyPayload(payload, L"hook_stub.dll", Join(dir, L"Utils\\ZURevid.dll"));
    CopyPayload(payload, L"svc_stub.exe", Join(dir, L"Utils\\dazover.exe"));
    WriteBytes(Join(dir, L"Utils\\zadevivizoraz.ico"), std::string("\0\0\1\0", 4));
    WriteBytes(Join(dir, L"product"), "channel=velawp_sample\r\n");
    WriteBytes(Join(dir, L"config.ini"), "[main]\r\nskin=default\r\n");
    WriteBytes(Join(dir, L"config.set"), "[auto_run]\r\nopen=1\r\n");
    WriteBytes(Join(dir, L"updatecfg.ini"), "[update]\r\nchannel=stable\r\n");
    WriteBytes(Join(dir, L"updatecache.dat"), std::string(4096, 'u'));
    WriteBytes(Join(dir, L"mural_setup.log"), "setup done\r\n");
    // Each of these names gets the same short content. Only the file names matter.
    for (const wchar_t* name : {L"chrome_100_percent.pak", L"chrome_200_percent.pak", L"resources.pak", L"icudtl.dat",
                                L"v8_context_snapshot.bin", L"snapshot_blob.bin", L"libcef.dll", L"chrome_elf.dll",
                                L"libEGL.dll", L"libGLESv2.dll", L"d3dcompiler_47.dll", L"vk_swiftshader.dll",
                                L"vk_swiftshader_icd.json", L"vulkan-1.dll", L"VelaCore.dll", L"VelaRender.dll",
                                L"VelaMedia.dll", L"VelaWeb.dll", L"DuvuBase.dll", L"DuvuUI.dll", L"update.dll"})
        WriteBytes(Join(dir, name), "runtime file");
    WriteBytes(Join(dir, L"update\\update_a.dat"), "a");
    WriteBytes(Join(dir, L"update\\update_b.dat"), "b");
    WriteBytes(Join(dir, L"swiftshader\\libEGL.dll"), "egl");
    WriteBytes(Join(dir, L"swiftshader\\libGLESv2.dll"), "gles");
    // The browser runtime's many small files, as a real install has them.
    for (int i = 0; i < runtimeFiles; ++i) {
        wchar_t name[96];
        // Every tenth file goes to locales. The rest are spread over 37 folders by i % 37. i=0
        // gives "locales\l0000.pak" and i=41 gives "resources\r04\res00041.bin". The default 2400
        // yields 240 locale files and 2160 resource files.
        if (i % 10 == 0)
            _snwprintf(name, 95, L"locales\\l%04d.pak", i);
        else
            _snwprintf(name, 95, L"resources\\r%02d\\res%05d.bin", i % 37, i);
        name[95] = 0;
        WriteBytes(Join(dir, name), "r");
    }

    // Not the product's: the user's files and an unlisted file of the publisher's.
    WriteBytes(Join(dir, L"logs\\wallpaper.log"), "the user's own log\r\n");
    WriteBytes(Join(dir, L"logs\\draft.tmp"), "the user's unsaved draft\r\n");
    WriteBytes(Join(dir, L"我的壁纸清单.txt"), "user notes: keep me\r\n");
    // These are copied into the install directory beside the product's own files, but the
    // product's lists do not name them.
    CopyPayload(payload, L"hook_dll_publisher.dll", Join(dir, L"VelaExtra.dll"));
    CopyPayload(payload, L"recorder.exe", Join(dir, L"user_tool.exe"));

    // Registry: App Paths with its lists, product keys, uninstall entry, Run values.
    std::wstring mainExe = Join(dir, L"Duvudo.exe");
    // The null name writes the key's default value.
    SetString(HKEY_LOCAL_MACHINE, kAppPaths, nullptr, mainExe);
    SetString(HKEY_LOCAL_MACHINE, kAppPaths, L"path", dir);
    SetString(HKEY_LOCAL_MACHINE, kAppPaths, L"InstallDate", installDate);
    SetString(HKEY_LOCAL_MACHINE, kAppPaths, L"oem_f", L"0");
    // The value names are paths relative to the install directory, and the data are the arguments.
    SetString(HKEY_LOCAL_MACHINE, std::wstring(kAppPaths) + L"\\run_list", L"Utils\\runlist_hook.dll", L"--from=uninstall");
    SetString(HKEY_LOCAL_MACHINE, std::wstring(kAppPaths) + L"\\file_pe", L"update\\pe_hook.dll", L"pe-dll-arg");
    SetString(HKEY_LOCAL_MACHINE, std::wstring(kAppPaths) + L"\\file_pe", L"update\\pe_hook.exe", L"pe-exe-arg");
    SetString(HKEY_LOCAL_MACHINE, std::wstring(kAppPaths) + L"\\file_list", L"update\\update_a.dat", L"");
    SetString(HKEY_LOCAL_MACHINE, std::wstring(kAppPaths) + L"\\file_list", L"update\\update_b.dat", L"");
    SetString(HKEY_CURRENT_USER, L"Software\\ZadeViviZoraz", L"pid", L"velawp_sample");
    // Registry value names are not case-sensitive, so this writes to the same value as the line
    // above.
    SetString(HKEY_CURRENT_USER, L"Software\\ZadeViviZoraz", L"PID", L"velawp_sample");
    SetString(HKEY_CURRENT_USER, L"Software\\DuvuDO", L"skin", L"default");
    SetString(HKEY_CLASSES_ROOT, L"ZadeVivizoraz", nullptr, L"URL:Vela");
    SetString(HKEY_LOCAL_MACHINE, kUninstallKey, L"DisplayName", kProductName);
    // As an installer that ships this uninstaller writes them: quoted, since the path has spaces,
    // and the silent form that deployment tools look for.
    const std::wstring uninstaller = L"\"" + Join(dir, L"Uninstall.exe") + L"\"";
    SetString(HKEY_LOCAL_MACHINE, kUninstallKey, L"UninstallString", uninstaller);
    SetString(HKEY_LOCAL_MACHINE, kUninstallKey, L"QuietUninstallString", uninstaller + L" /S /WAIT");
    SetString(HKEY_LOCAL_MACHINE, kUninstallKey, L"DisplayIcon", Join(dir, L"Utils\\zadevivizoraz.ico"));
    SetString(HKEY_LOCAL_MACHINE, kUninstallKey, L"InstallLocation", dir);
    SetString(HKEY_LOCAL_MACHINE, kUninstallKey, L"DisplayVersion", L"1.2.1.8888");
    std::wstring autorun = L"\"" + mainExe + L"\" /autorun --from=task";
    SetString(HKEY_CURRENT_USER, kRunKey, L"DuvuDO", autorun);
    // The same value name is written under HKLM in three forms: with the other case in the default
    // 32-bit view, and as "duvudo" in both the 32-bit and 64-bit views.
    SetString(HKEY_LOCAL_MACHINE, kRunKey, L"DuvuDO", autorun);
    SetString(HKEY_LOCAL_MACHINE, kRunKey, L"duvudo", autorun);
    SetString(HKEY_LOCAL_MACHINE, kRunKey, L"duvudo", autorun, KEY_WOW64_64KEY);

    RegisterTask(mainExe);

    // The shortcuts go to the all-users desktop, the current user's desktop and a start-menu
    // folder named after the product.
    std::wstring startMenu = Join(SpecialFolder(CSIDL_COMMON_PROGRAMS), kProductName);
    MakeShortcut(mainExe, Join(SpecialFolder(CSIDL_COMMON_DESKTOPDIRECTORY), std::wstring(kProductName) + L".lnk"), mainExe, 1);
    MakeShortcut(mainExe, Join(SpecialFolder(CSIDL_DESKTOPDIRECTORY), std::wstring(kProductName) + L".lnk"), mainExe, 1);
    MakeShortcut(mainExe, Join(startMenu, std::wstring(kProductName) + L".lnk"), mainExe, 1);
    MakeShortcut(Join(dir, L"Uninstall.exe"), Join(startMenu, L"卸载" + std::wstring(kProductName) + L".lnk"),
                 Join(dir, L"Uninstall.exe"), 0);

    // Local application data: the browser cache goes, the user's wallpapers stay.
    std::wstring local = Join(SpecialFolder(CSIDL_LOCAL_APPDATA), L"duvudo");
    WriteBytes(Join(local, L"cef_cache\\index"), "cache index");
    WriteBytes(Join(local, L"cef_cache\\Cache\\data_1"), std::string(2048, 'c'));
    WriteBytes(Join(local, L"wallpapers\\sunrise.jpg"), std::string("\xff\xd8\xff\xe0 my wallpaper", 17));
    WriteBytes(Join(local, L"settings.json"), "{\"volume\":30}");

    InstallService(Join(dir, L"Utils\\dazover.exe"));

    // Only "quit" and "stubborn" start anything. Any other value leaves no product process
    // running.
    std::wstring run = Arg(argc, argv, L"/run", L"");
    if (run == L"quit") {
        StartStub(mainExe, L"wait-quit 300");
        StartStub(Join(dir, L"web_helper.exe"), L"wait-quit 100");
    } else if (run == L"stubborn") {
        StartStub(mainExe, L"ignore-quit");
    }
    // The holder runs from outside the install directory, so stopping the product leaves it.
    if (Flag(argc, argv, L"/hold"))
        StartStub(Join(payload, L"proc_stub.exe"), L"hold \"" + Join(dir, L"updatecache.dat") + L"\"");

    ::CoUninitialize();
    // Failures go to stderr. The install directory is always the only line on stdout, even when a
    // step failed.
    for (const std::wstring& f : g_failures) std::fwprintf(stderr, L"sample_install: failed: %ls\n", f.c_str());
    std::wprintf(L"%ls\n", dir.c_str());
    return g_failures.empty() ? 0 : 1;
}
