#include "app/startup.h"
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <psapi.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <clocale>
#include <cwchar>
#include "base/command_parser.h"
#include "base/dry_run.h"
#include "base/instance_mutex.h"
#include "base/log.h"
#include "base/ui_thread.h"
#include "build_settings.h"
#include "config/resource_unpack.h"
#include "engine/autorun.h"
#include "engine/file_removal.h"
#include "engine/install_path.h"
#include "engine/program_calls.h"
#include "engine/run_record.h"
#include "engine/uninstall_task.h"
#include "platform/message_loop.h"
#include "platform/registry.h"
#include "platform/signer.h"
#include "report/codec.h"
#include "report/network_library.h"
#include "report/remote_config.h"
#include "report/statistic.h"
#include "sysinfo/machine_id.h"
#include "sysinfo/system_info.h"
#include "ui/screens/main_window.h"
#include "ui/screens/message_box.h"
#include "ui/toolkit/skin.h"

namespace {

constexpr wchar_t kAppPathsKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\duvudo.exe";
constexpr wchar_t kMainExe[] = L"duvudo.exe";
constexpr wchar_t kProductId[] = L"mural";
constexpr wchar_t kChkWord[] = L"mufflet";
constexpr wchar_t kFailGuid[] = L"{720260B5-154E-483f-A485-0B46C3D6C50D}";
constexpr wchar_t kDamagedText[] = L"卸载程序已被破坏，请重新下载安装后再进行卸载";
constexpr wchar_t kEngineDamagedText[] = L"7z.dll文件破坏，请重新下载安装后进行卸载";
constexpr wchar_t kAlreadyRunningText[] = L"安装或卸载程序已经在运行,点击“确定”退出";
constexpr int kRunFolderAttempts = 10;
// How long the end of a run waits for statistics events still on their way.
constexpr DWORD kReportDrainMs = 5000;
// Longest wait for a removal still running when the message loop ends: far beyond any real
// removal, short of a hang.
constexpr DWORD kRemovalDrainMs = 10 * 60 * 1000;
constexpr wchar_t kProductTitle[] = L"Vela动态壁纸";
constexpr wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\duvudo";

platform::CAppModule g_module;
// Registers the skin's fonts, images and cursor at start-up and frees them at shutdown.
ResInitializer g_resources;

bool FileExists(const std::wstring& path) { return ::PathFileExistsW(path.c_str()) != FALSE; }
bool DirExists(const std::wstring& path) { return ::PathIsDirectoryW(path.c_str()) != FALSE; }

std::wstring OwnFolder() {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    ::PathRemoveFileSpecW(path);
    return path;
}

std::wstring TempFolder() {
    wchar_t temp[1024] = {};
    DWORD n = ::GetTempPathW(1024, temp);
    if (n == 0 || n >= 1024) return std::wstring();
    return temp;
}

// The App Paths "path" value; an empty value counts as unreadable, since joining names to an
// empty folder would reach into the current directory.
bool ReadInstallDir(std::wstring& dir) {
    wchar_t buf[MAX_PATH + 1] = {};
    DWORD type = 0, size = MAX_PATH * sizeof(wchar_t);
    if (platform::RegGetValueView(HKEY_LOCAL_MACHINE, kAppPathsKey, L"path", platform::kProductView, &type, buf,
                                  &size) != ERROR_SUCCESS)
        return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    buf[MAX_PATH] = 0;
    if (!buf[0]) return false;
    dir = buf;
    return true;
}

// The install directory, only when the value passes the checks the uninstall relies on; a value
// that is there but refused is logged with the reason.
bool ReadValidInstallDir(std::wstring& dir) {
    std::wstring value, reason;
    if (!ReadInstallDir(value)) return false;
    if (ValidateInstallDir(value, &dir, &reason)) return true;
    Log(L"install directory refused: %s (%s)", value.c_str(), reason.c_str());
    return false;
}

bool CopyInto(const std::wstring& from, const std::wstring& to) {
    return ::CopyFileW(from.c_str(), to.c_str(), FALSE) != FALSE;
}

std::wstring ParentProcessPath() {
    using NtQueryFn = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    struct BasicInfo {
        LONG ExitStatus;
        void* PebBaseAddress;
        ULONG_PTR AffinityMask;
        LONG BasePriority;
        ULONG_PTR UniqueProcessId;
        ULONG_PTR InheritedFromUniqueProcessId;
    } info{};
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    auto query = ntdll ? reinterpret_cast<NtQueryFn>(
                             reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtQueryInformationProcess")))
                       : nullptr;
    if (!query || query(::GetCurrentProcess(), 0, &info, sizeof(info), nullptr) < 0) return L"";
    // The image name alone: readable whatever the parent's bitness.
    HANDLE parent =
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(info.InheritedFromUniqueProcessId));
    if (!parent) return L"";
    wchar_t path[MAX_PATH] = {};
    DWORD n = MAX_PATH;
    BOOL named = ::QueryFullProcessImageNameW(parent, 0, path, &n);
    ::CloseHandle(parent);
    if (!named || !n || n >= MAX_PATH) return L"";
    std::wstring result = path;
    if (result.find(L'~') != std::wstring::npos) {
        wchar_t longPath[MAX_PATH] = {};
        DWORD m = ::GetLongPathNameW(path, longPath, MAX_PATH);
        if (m && m < MAX_PATH) result = longPath;
    }
    return result;
}

std::wstring NtVersionText() {
    using Fn = void(WINAPI*)(DWORD*, DWORD*, DWORD*);
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    auto fn = ntdll ? reinterpret_cast<Fn>(
                          reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetNtVersionNumbers")))
                    : nullptr;
    if (!fn) return L"";
    DWORD major = 0, minor = 0, build = 0;
    fn(&major, &minor, &build);
    wchar_t text[32];
    _snwprintf(text, 31, L"%d.%d", static_cast<int>(major), static_cast<int>(minor));
    text[31] = 0;
    return text;
}

void ReportUninstallFrom() {
    std::wstring parent = ParentProcessPath();
    Log(L"parent process path= %s", parent.c_str());
    std::wstring name;
    if (!parent.empty()) {
        wchar_t file[MAX_PATH] = {};
        lstrcpynW(file, ::PathFindFileNameW(parent.c_str()), MAX_PATH);
        ::PathRemoveExtensionW(file);
        name = file;
    }
    std::wstring extra = L"&ex1=" + name + L"&ex2=" + NtVersionText();
    CStatistic::Instance()->Report(L"uninstall_from", extra.c_str(), false);
}

void OpenProductSite() {
    ::ShellExecuteW(nullptr, L"open", kProductSite, nullptr, nullptr, SW_SHOWNORMAL);
}

GUID FreshGuid() {
    GUID g{};
    ::CoCreateGuid(&g);
    return g;
}

// Removes a run folder that a failed bootstrap leaves half filled.
class RunFolderCleanup {
public:
    explicit RunFolderCleanup(const std::wstring& folder) : folder_(folder) {}
    ~RunFolderCleanup() {
        if (folder_.empty()) return;
        RemoveNow(folder_.c_str());
    }
    void Keep() { folder_.clear(); }

private:
    std::wstring folder_;
};

// The run folder the bootstrap filled and started its copy from.
std::wstring g_runFolder;

// With `readyRun`, the started copy's process handle is kept there for the caller to wait on.
bool Bootstrap(const wchar_t* commandLine, HANDLE* readyRun) {
    CStatistic* stat = CStatistic::Instance();
    stat->SetProductId(kProductId);
    std::wstring installDir;
    bool registered = ReadValidInstallDir(installDir);
    if (registered) stat->SetMainExePath(JoinPath(installDir, kMainExe).c_str());

    if (!registered) {
        // Started from the install directory with the registration gone or unusable: repair it,
        // provided the own folder passes the same checks.
        std::wstring own, reason;
        if (!ValidateInstallDir(OwnFolder(), &own, &reason)) {
            Log(L"own folder refused as install directory: %s (%s)", OwnFolder().c_str(), reason.c_str());
            return false;
        }
        installDir = own;
        // A dry run changes nothing: the ready run finds no install directory and says so.
        if (!IsDryRun()) {
            platform::RegDeleteValueView(HKEY_LOCAL_MACHINE, kAppPathsKey, L"path", platform::kProductView);
            platform::RegSetValueView(HKEY_LOCAL_MACHINE, kAppPathsKey, L"path", platform::kProductView, REG_SZ,
                                      own.c_str(), static_cast<DWORD>((own.size() + 1) * sizeof(wchar_t)));
        }
    }
    if (!FileExists(JoinPath(installDir, kMainExe))) return false;

    std::wstring folder;
    if (!PickRunFolder(TempFolder(), FreshGuid, folder)) return false;
    RunFolderCleanup cleanup(folder);

    std::wstring uninstaller = JoinPath(installDir, L"Uninstall.exe");
    if (!FileExists(uninstaller)) uninstaller = JoinPath(installDir, L"Vedavure.exe");
    std::wstring copy = JoinPath(folder, L"Uninstall.exe");
    if (!CopyInto(uninstaller, copy)) return false;
    std::wstring product = JoinPath(installDir, L"product");
    if (FileExists(product) && !CopyInto(product, JoinPath(folder, L"product"))) return false;
    CopyInto(JoinPath(installDir, L"Utils\\DovIVEd.dll"), JoinPath(folder, L"DovIVEd.dll"));
    if (!CopyInto(JoinPath(installDir, L"Utils\\7z.dll"), JoinPath(folder, L"7z.dll"))) return false;

    ReportUninstallFrom();

    std::wstring utils = JoinPath(folder, L"Utils");
    if (!DirExists(utils)) ::SHCreateDirectory(nullptr, utils.c_str());
    CopyInto(JoinPath(installDir, L"Utils\\ZURevid.dll"), JoinPath(utils, L"ZURevid.dll"));

    bool silent = CCommandParser::Instance()->IsSilent();
    std::wstring cmd = BuildReadyCommandLine(commandLine, silent, silent ? MakeChkToken() : L"");
    // The copy checks the single-instance guard early in its start-up; release ours first so
    // the copy never finds it still held.
    CInstanceMutex::Get().Release();
    if (!RunProgram(copy.c_str(), cmd.c_str(), true, false, 0, readyRun)) return false;
    cleanup.Keep();
    g_runFolder = folder;
    return true;
}

void SetUninstallValue(const wchar_t* name, const std::wstring& value) {
    platform::RegSetValueView(HKEY_LOCAL_MACHINE, kUninstallKey, name, platform::kProductView, REG_SZ, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// Puts back the shortcuts, the uninstall entry and autorun of the installed product.
void RepairProduct() {
    std::wstring installDir;
    if (!ReadValidInstallDir(installDir)) return;
    std::wstring mainExe = JoinPath(installDir, kMainExe);
    std::wstring uninstaller = JoinPath(installDir, L"Uninstall.exe");

    for (int csidl : {CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_DESKTOPDIRECTORY}) {
        std::wstring desktop = SpecialFolder(csidl);
        if (desktop.empty()) continue;
        DeleteFileOrPend(JoinPath(desktop, L"Vela壁纸.lnk").c_str());
        DeleteFileOrPend(JoinPath(desktop, std::wstring(kProductTitle) + L".lnk").c_str());
    }
    std::wstring commonPrograms = SpecialFolder(CSIDL_COMMON_PROGRAMS);
    if (!commonPrograms.empty()) {
        DeleteFolderRecursive(JoinPath(commonPrograms, L"Vela壁纸").c_str());
        DeleteFolderRecursive(JoinPath(commonPrograms, kProductTitle).c_str());
    }
    std::wstring programs = SpecialFolder(CSIDL_PROGRAMS);
    if (!programs.empty()) DeleteFolderRecursive(JoinPath(programs, L"Vela壁纸").c_str());

    if (CreateProductShortcuts(mainExe, uninstaller)) {
        std::wstring version;
        GetFileVersionText(mainExe.c_str(), version);
        SetUninstallValue(L"DisplayIcon", JoinPath(installDir, L"Utils\\zadevivizoraz.ico"));
        SetUninstallValue(L"DisplayName", kProductTitle);
        SetUninstallValue(L"DisplayVersion", version);
        SetUninstallValue(L"InstallLocation", installDir);
        SetUninstallValue(L"Publisher", kPublisherName);
        SetUninstallValue(L"UninstallString", uninstaller);
        SetUninstallValue(L"QuietUninstallString", L"\"" + uninstaller + L"\" /S /WAIT");
        SetUninstallValue(L"URLInfoAbout", L"");
    }

    ::WritePrivateProfileStringW(L"auto_run", L"open", L"1", JoinPath(installDir, L"config.set").c_str());
    AutorunRequest request;
    request.executable = mainExe.c_str();
    request.delaySeconds = 60;
    RegisterAutorun(request);
}

// The last action of a ready run: the temporary run folder it runs from goes; what is in use
// (the running program itself) is left for the reboot.
void EndReadyRun(const std::wstring& ownFolder) {
    UninstallFeedbackConfig::Instance()->ReleaseRequest();
    // Started by hand from any other folder (the install directory, say), the run must not
    // take that folder and the user's files in it along.
    std::wstring reason;
    if (IsDryRun())
        Log(L"keep folder %s: the waiting bootstrap removes it", ownFolder.c_str());  // no delete left to the boot
    else if (IsOwnRunFolder(ownFolder, TempFolder(), &reason))
        DeleteFolderRecursive(ownFolder.c_str());
    else
        Log(L"keep folder %s: %s", ownFolder.c_str(), reason.c_str());
}

// The code the process ends with; each run path sets it where it decides.
int g_exitCode = kExitRemoved;

// "/S /WAIT": the ready run's own exit code, within a bound.
int WaitForReadyRun(HANDLE process) {
    DWORD code = kExitFailed;
    // Serving this thread's messages meanwhile: a window of ours must not stall another
    // program's broadcast for up to half an hour.
    bool ended = platform::PumpMessagesUntil(
        [process] { return ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }, kWaitForReadyRunMs);
    if (!ended || !::GetExitCodeProcess(process, &code)) {
        Log(L"wait for the uninstall: no end within %lu ms", kWaitForReadyRunMs);
        code = kExitFailed;
    }
    ::CloseHandle(process);
    Log(L"wait for the uninstall: exit code %lu", code);
    return static_cast<int>(code);
}

void ReadyRun(HINSTANCE instance) {
    IUninstallTask* task = GetUninstallTask();
    std::wstring installDir;
    g_exitCode = kExitFailed;  // until the removal or the repair has run
    if (!ReadValidInstallDir(installDir)) {
        ShowMessageBox(kDamagedText, MB_OK);
        return;
    }
    task->SetInstallDir(installDir.c_str());
    CRunRecord::Get().SetInstallDir(installDir);
    CStatistic::Instance()->SetMainExePath(JoinPath(installDir, kMainExe).c_str());
    // A bootstrap waiting for us ("/WAIT") keeps its program file in use until we end: moved
    // aside, it leaves nothing of the product behind.
    SetUncountedRebootItem(ParentProcessPath());
    std::wstring own = OwnFolder();
    ::SetCurrentDirectoryW(own.c_str());

    if (CCommandParser::Instance()->HasSwitch(L"/K")) {
        if (IsDryRun())
            Log(L"repair: nothing is put back in a dry run");
        else
            RepairProduct();
        g_exitCode = kExitRemoved;
        EndReadyRun(own);
        return;
    }

    CDovIVEdLibrary::Instance()->Load(JoinPath(own, L"DovIVEd.dll").c_str());
    UninstallFeedbackConfig::Instance()->InitFeedback();

    CStatistic* stat = CStatistic::Instance();
    stat->SetProductId(kProductId);
    if (DirExists(installDir)) stat->SetMainExePath(JoinPath(installDir, kMainExe).c_str());
    stat->Report(L"uninstall_1", nullptr, false);

    int check = task->PreInitCheck();
    if (check != 0) {
        Log(L"pre init check failed, ret = %d", check);
        ShowMessageBox(check == 3 ? kEngineDamagedText : kDamagedText, MB_OK);
        wchar_t extra[128];
        _snwprintf(extra, 127, L"&%s=PreInitCheck:%d", kFailGuid, check);
        extra[127] = 0;
        stat->Report(L"unist_init_fail", extra, false);
        ::Sleep(3000);
        return;
    }
    if (!task->InitConfig(instance, 209, L"SETUPCONFIG", L"mural.kzoprj")) {
        Log(L"init config failed, exit");
        if (ShowMessageBox(kDamagedText, MB_YESNO) == IDYES) OpenProductSite();
        std::wstring extra = std::wstring(L"&") + kFailGuid + L"=InitConfigFaile";
        stat->Report(L"unist_init_fail", extra.c_str(), false);
        ::Sleep(3000);
        return;
    }
    platform::CMessageLoop loop;
    g_module.AddMessageLoop(&loop);
    {
        CMainWnd main(task, CCommandParser::Instance()->IsSilent());
        if (main.CreateMain()) loop.Run();
        // The window closes only after the removal, but should the loop end earlier, the worker
        // still hands its steps to this thread and reports to the window's objects: serve it
        // until its last step instead of stopping it half way.
        if (IsUninstallRunning()) {
            Log(L"message loop ended during removal, waiting for its last step");
            if (!platform::PumpMessagesUntil([] { return !IsUninstallRunning(); }, kRemovalDrainMs)) {
                // Tearing the process down under a running worker would free what it uses.
                Log(L"removal still running after %lu ms, ending the process", kRemovalDrainMs);
                ::TerminateProcess(::GetCurrentProcess(), 1);
            }
        }
    }
    g_module.RemoveMessageLoop();
    switch (GetRemovalOutcome()) {
    case RemovalOutcome::Removed: g_exitCode = kExitRemoved; break;
    case RemovalOutcome::RemovedNeedsReboot: g_exitCode = kExitRemovedRebootNeeded; break;
    case RemovalOutcome::NotRun: g_exitCode = kExitRefused; break;  // the user closed before removing
    }
    EndReadyRun(own);
}

}  // namespace

std::wstring MakeRunFolderName(const GUID& g) {
    // The same name form as every temporary name of the program.
    return FormatGuidTmpName(g);
}

bool IsOwnRunFolder(const std::wstring& folder, const std::wstring& tempDir, std::wstring* reason) {
    auto refuse = [&](const wchar_t* why) {
        if (reason) *reason = why;
        return false;
    };
    auto longForm = [](const std::wstring& path) {
        wchar_t full[MAX_PATH * 2] = {}, longer[MAX_PATH * 2] = {};
        DWORD n = ::GetFullPathNameW(path.c_str(), MAX_PATH * 2, full, nullptr);
        if (n == 0 || n >= MAX_PATH * 2) return std::wstring();
        DWORD m = ::GetLongPathNameW(full, longer, MAX_PATH * 2);
        std::wstring out = (m > 0 && m < MAX_PATH * 2) ? longer : full;
        while (out.size() > 3 && (out.back() == L'\\' || out.back() == L'/')) out.pop_back();
        return out;
    };
    std::wstring own = longForm(folder), temp = longForm(tempDir);
    if (own.empty() || temp.empty()) return refuse(L"no such folder");
    size_t cut = own.find_last_of(L'\\');
    if (cut == std::wstring::npos || ::lstrcmpiW(own.substr(0, cut == 2 ? 3 : cut).c_str(), temp.c_str()) != 0)
        return refuse(L"not directly in the temporary folder");
    // The bootstrap's name: "{XXXXXXXX-XXXX-xxxx-XXXX-XXXXXXXXXXXX}.tmp", the third group lower case.
    std::wstring name = own.substr(cut + 1);
    const wchar_t shape[] = L"{HHHHHHHH-HHHH-hhhh-HHHH-HHHHHHHHHHHH}.tmp";
    bool matches = name.size() == std::wcslen(shape);
    for (size_t i = 0; matches && i < name.size(); ++i) {
        wchar_t c = name[i];
        if (shape[i] == L'H')
            matches = (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F');
        else if (shape[i] == L'h')
            matches = (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f');
        else
            matches = c == shape[i];
    }
    if (!matches) return refuse(L"not a run folder name");
    return true;
}

bool PickRunFolder(const std::wstring& tempDir, const std::function<GUID()>& nextGuid,
                   std::wstring& folder) {
    if (tempDir.empty()) return false;
    std::wstring chosen;
    for (int i = 0; i < kRunFolderAttempts && chosen.empty(); ++i) {
        std::wstring candidate = JoinPath(tempDir, MakeRunFolderName(nextGuid()));
        if (!::PathFileExistsW(candidate.c_str())) chosen = candidate;
    }
    if (chosen.empty()) return false;
    ::DeleteFileW(chosen.c_str());
    ::SHCreateDirectory(nullptr, chosen.c_str());
    if (!::PathIsDirectoryW(chosen.c_str())) return false;
    folder = chosen;
    return true;
}

std::wstring MakeChkToken() {
    wchar_t mid[260] = {};
    GetMid(mid, 260);
    return EncryptTextW(kChkWord, mid);
}

bool PassesCallCheck(const CCommandParser& parser) {
    if (!parser.IsSilent() || !parser.HasSwitch(L"/READYUNINSTALL")) return true;
    std::wstring token;
    parser.GetValue(L"/CHK", token);
    if (token.empty()) return false;
    wchar_t mid[260] = {};
    GetMid(mid, 260);
    std::wstring plain = DecryptTextW(token, mid);
    return ::lstrcmpiW(plain.c_str(), kChkWord) == 0;
}

std::wstring BuildReadyCommandLine(const wchar_t* commandLine, bool silent, const std::wstring& token) {
    std::wstring cmd = commandLine ? commandLine : L"";
    cmd += L"  /READYUNINSTALL";
    if (silent) cmd += L"  /CHK=" + token;
    return cmd;
}

void RestrictLibrarySearch() {
    // The process runs elevated from the user-writable %TEMP%: libraries loaded by name come
    // from the system folder only, never from the program's folder or the working directory.
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    auto setDefault = kernel ? reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void*>(
                                   ::GetProcAddress(kernel, "SetDefaultDllDirectories")))
                             : nullptr;
    if (!setDefault || !setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) ::SetDllDirectoryW(L"");
}

int RunStartup(HINSTANCE instance, const wchar_t* commandLine) {
    RestrictLibrarySearch();
    HRESULT co = ::CoInitialize(nullptr);
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_BAR_CLASSES};
    ::InitCommonControlsEx(&icc);
    setlocale(LC_ALL, "chs");
    g_module.Init(instance);

    CSmartLogger::Get().SetPath(JoinPath(TempFolder(), L"mural_uninst.log"));
    CCommandParser* parser = CCommandParser::Instance();
    parser->Parse(commandLine);
    CRunRecord::Get().Start();
    SetDryRun(parser->HasSwitch(L"/LIST"));

    if (!PassesCallCheck(*parser)) {
        Log(L"illegal call");
        WriteRunFiles(IsDryRun(), OutcomeName(kExitRefused, false, false), kExitRefused);
        return kExitRefused;
    }
    if (IsDryRun() && !parser->IsSilent()) {
        // Listing is for deployment tools: an interactive run with it would be a real one.
        Log(L"/LIST needs /S, exit");
        WriteRunFiles(false, OutcomeName(kExitRefused, false, false), kExitRefused);
        return kExitRefused;
    }

    ULONG_PTR gdiplus = 0;
    Gdiplus::GdiplusStartupInput gdiInput;  // version 1
    if (Gdiplus::GdiplusStartup(&gdiplus, &gdiInput, nullptr) != Gdiplus::Ok) gdiplus = 0;
    CDefaultFace::Instance()->Select();
    g_resources.Init();

    SetSilentMode(parser->IsSilent() ? 1 : 0);

    bool ready = parser->HasSwitch(L"/READYUNINSTALL");
    // A silent bootstrap that waits for its ready run: "/WAIT", or a dry run, which removes the
    // run folder itself afterwards so that nothing is left for the boot.
    const bool waits = parser->IsSilent() && (parser->HasSwitch(L"/WAIT") || IsDryRun());
    bool handedOver = false;
    if (!CInstanceMutex::Get().CheckSingleInstance()) {
        Log(L"CheckSingleInstance failed, exit");
        ShowMessageBox(kAlreadyRunningText, MB_OK);
        g_exitCode = kExitRefused;
    } else if (!ready) {
        HANDLE readyRun = nullptr;
        if (!Bootstrap(commandLine, waits ? &readyRun : nullptr)) {
            // A silent run shows no box: the log is all a deployment tool's admin will see.
            Log(L"bootstrap failed: the installation is damaged, nothing removed");
            g_exitCode = kExitFailed;
            if (ShowMessageBox(kDamagedText, MB_YESNO) == IDYES) OpenProductSite();
        } else {
            handedOver = true;  // the ready run writes the result
            if (readyRun) g_exitCode = WaitForReadyRun(readyRun);
            if (readyRun && IsDryRun()) {
                RunFolderCleanup remove(g_runFolder);
            }
        }
    } else {
        ReadyRun(instance);
    }

    CInstanceMutex::Get().Release();
    // GDI+ objects must go before GdiplusShutdown.
    g_resources.Release();
    CDefaultFace::Instance()->Release();
    ShutdownUninstallTask();
    CStatistic::WaitForPendingReports(kReportDrainMs);
    DestroyUIThreadWindow();
    g_module.Term();
    if (SUCCEEDED(co)) ::CoUninitialize();
    if (gdiplus) Gdiplus::GdiplusShutdown(gdiplus);
    if (!handedOver)
        WriteRunFiles(IsDryRun(), OutcomeName(g_exitCode, IsDryRun(), parser->HasSwitch(L"/K")), g_exitCode);
    // Without "/WAIT" the bootstrap's callers have always seen 0.
    if (!ready && !waits) return kExitRemoved;
    return g_exitCode;
}
