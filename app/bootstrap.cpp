// The bootstrap: started by the user or a deployment tool, it copies the uninstaller into a fresh
// temporary run folder and starts the copy as the ready run; with "/S /WAIT" it waits for it.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <cwchar>
#include "app/run_common.h"
#include "app/startup.h"
#include "base/command_parser.h"
#include "base/instance_mutex.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/product_keys.h"
#include "base/secure_folder.h"
#include "engine/boot_plan.h"
#include "engine/file_removal.h"
#include "engine/install_path.h"
#include "engine/program_calls.h"
#include "engine/run_record.h"
#include "platform/handles.h"
#include "platform/message_loop.h"
#include "platform/registry.h"
#include "report/codec.h"
#include "report/statistic.h"
#include "sysinfo/machine_id.h"

namespace startup {
namespace {

bool CopyInto(const std::wstring& from, const std::wstring& to) {
    return ::CopyFileW(from.c_str(), to.c_str(), FALSE) != FALSE;
}

// A copy the ready run cannot do without: a failure says which file, since it ends the run.
bool CopyNeeded(const std::wstring& from, const std::wstring& to) {
    if (CopyInto(from, to)) return true;
    Log(L"cannot copy %s to %s, error=%d", from.c_str(), to.c_str(), static_cast<int>(::GetLastError()));
    return false;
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

// The file this process was started from, by the name the loader gave it; empty when the name
// does not fit.
std::wstring OwnImagePath() {
    std::wstring path(32768, L'\0');
    DWORD n = ::GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (n == 0 || n >= path.size()) return std::wstring();
    path.resize(n);
    return path;
}

// The header fields a build stamps: a file that differs in one of them is not the image running.
bool SameBuildAsRunning(HANDLE file) {
    const auto* base = reinterpret_cast<const BYTE*>(::GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* running = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    IMAGE_DOS_HEADER fileDos{};
    IMAGE_NT_HEADERS fileNt{};
    DWORD got = 0;
    LARGE_INTEGER at{};
    if (!::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) || !::ReadFile(file, &fileDos, sizeof(fileDos), &got, nullptr) ||
        got != sizeof(fileDos) || fileDos.e_magic != IMAGE_DOS_SIGNATURE)
        return false;
    at.QuadPart = fileDos.e_lfanew;
    if (!::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) || !::ReadFile(file, &fileNt, sizeof(fileNt), &got, nullptr) ||
        got != sizeof(fileNt))
        return false;
    return fileNt.Signature == running->Signature &&
           fileNt.FileHeader.TimeDateStamp == running->FileHeader.TimeDateStamp &&
           fileNt.OptionalHeader.CheckSum == running->OptionalHeader.CheckSum &&
           fileNt.OptionalHeader.SizeOfImage == running->OptionalHeader.SizeOfImage &&
           fileNt.OptionalHeader.AddressOfEntryPoint == running->OptionalHeader.AddressOfEntryPoint;
}

// The ready run is this very program, never whatever "Uninstall.exe" the install directory holds
// (an older signed one would run elevated). Its file is held without write or delete sharing
// while it is copied, so it cannot be swapped meanwhile, and must carry the running build's marks.
bool CopyOwnImage(const std::wstring& to) {
    const std::wstring own = OwnImagePath();
    platform::UniqueFile held(own.empty() ? INVALID_HANDLE_VALUE
                                          : ::CreateFileW(own.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!held) {
        Log(L"cannot copy %s to %s, error=%d", own.c_str(), to.c_str(), static_cast<int>(::GetLastError()));
        return false;
    }
    if (!SameBuildAsRunning(held.get())) {
        Log(L"cannot copy %s to %s: it is not the running program", own.c_str(), to.c_str());
        return false;
    }
    return CopyNeeded(own, to);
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
        BootPlan nothingToBoot;  // a removal now hands nothing to the boot
        MachinePlace(nothingToBoot).RemoveNow(folder_);
    }
    void Keep() { folder_.clear(); }

private:
    std::wstring folder_;
};

}  // namespace

std::wstring g_runFolder;

bool Bootstrap(const wchar_t* commandLine, const RunContext& run, HANDLE* readyRun) {
    CStatistic* stat = CStatistic::Instance();
    stat->SetProductId(kProductId);
    std::wstring installDir;
    bool registered = ReadValidInstallDir(installDir);
    if (registered) stat->SetMainExePath(JoinPath(installDir, kMainExe).c_str());

    if (!registered) {
        // Started from the install directory with the registration gone or unusable: repair it,
        // provided the own folder passes the same checks.
        std::wstring own, reason;
        if (!ValidateInstallDir(ProgramFolder(), &own, &reason)) {
            Log(L"own folder refused as install directory: %s (%s)", ProgramFolder().c_str(), reason.c_str());
            return false;
        }
        // Written into HKLM and then trusted as the product's folder: only a folder no standard
        // user can change or rename stands in (a user could have prepared any other).
        PlaceVerdict verdict = InspectPlace(own);
        if (!verdict.isProtected) {
            Log(L"own folder refused as install directory: %s (not protected: %s)", own.c_str(), verdict.why.c_str());
            return false;
        }
        installDir = own;
        Log(L"install directory not registered: the own folder %s stands in", own.c_str());
        // A dry run changes nothing: the ready run is told the install directory the real run
        // would register.
        if (!run.dryRun) {
            platform::RegDeleteValueView(HKEY_LOCAL_MACHINE, product_keys::kAppPathsKey, L"path",
                                         platform::kProductView);
            platform::RegSetValueView(HKEY_LOCAL_MACHINE, product_keys::kAppPathsKey, L"path",
                                      platform::kProductView, REG_SZ, own.c_str(),
                                      static_cast<DWORD>((own.size() + 1) * sizeof(wchar_t)));
        }
    }
    if (!FileExists(JoinPath(installDir, kMainExe))) {
        Log(L"no %s in the install directory %s", kMainExe, installDir.c_str());
        return false;
    }

    std::wstring folder;
    // Under the system's temporary folder: in the user's %TEMP% any process of the user could
    // rename the fresh folder and put its own, with a DLL of its choosing, in its place.
    if (!PickRunFolder(MachineTempFolder(), FreshGuid, folder)) {
        Log(L"cannot make a run folder in %s", MachineTempFolder().c_str());
        return false;
    }
    RunFolderCleanup cleanup(folder);

    std::wstring copy = JoinPath(folder, L"Uninstall.exe");
    if (!CopyOwnImage(copy)) return false;
    std::wstring product = JoinPath(installDir, L"product");
    if (FileExists(product) && !CopyNeeded(product, JoinPath(folder, L"product"))) return false;
    CopyInto(JoinPath(installDir, L"Utils\\DovIVEd.dll"), JoinPath(folder, L"DovIVEd.dll"));
    if (!CopyNeeded(JoinPath(installDir, L"Utils\\7z.dll"), JoinPath(folder, L"7z.dll"))) return false;

    ReportUninstallFrom();

    std::wstring utils = JoinPath(folder, L"Utils");
    if (!DirExists(utils)) ::SHCreateDirectory(nullptr, utils.c_str());
    CopyInto(JoinPath(installDir, L"Utils\\ZURevid.dll"), JoinPath(utils, L"ZURevid.dll"));

    bool silent = CCommandParser::Instance()->IsSilent();
    std::wstring cmd = BuildReadyCommandLine(commandLine, silent, silent ? MakeChkToken(MidCacheFor(run)) : L"", CRunRecord::Get().RunId());
    // A dry run registers nothing: its ready run is told the install directory the real run
    // would register again (read only in a dry run).
    if (!registered && run.dryRun) cmd += L"  /LISTDIR=\"" + installDir + L"\"";
    // The copy checks the single-instance guard early in its start-up; release ours first so
    // the copy never finds it still held.
    CInstanceMutex::Get().Release();
    // The copy was just made in a folder this run created, which only administrators may change:
    // nothing can be running it yet.
    if (!RunProgram(copy.c_str(), cmd.c_str(), true, false, 0, readyRun, true)) {
        Log(L"cannot start the ready run %s", copy.c_str());
        return false;
    }
    cleanup.Keep();
    g_runFolder = folder;
    return true;
}

void RemoveRunFolder(const std::wstring& folder) { RunFolderCleanup remove(folder); }

RunReached WaitForReadyRun(HANDLE process) {
    DWORD code = kExitFailed;
    // Serving this thread's messages meanwhile: a window of ours must not stall another
    // program's broadcast for up to half an hour.
    bool ended = platform::PumpMessagesUntil(
        [process] { return ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }, kWaitForReadyRunMs);
    if (!ended || !::GetExitCodeProcess(process, &code)) {
        Log(L"wait for the uninstall: no end within %lu ms", kWaitForReadyRunMs);
        ended = false;
        code = kExitFailed;
    }
    ::CloseHandle(process);
    Log(L"wait for the uninstall: exit code %lu", code);
    if (!ended) return {RunEnd::WaitGaveUp};
    return {RunEnd::ReadyRunEnded, code};
}

}  // namespace startup

using namespace startup;

std::wstring MakeRunFolderName(const GUID& g) {
    // The same name form as every temporary name of the program.
    return FormatGuidTmpName(g);
}

bool PickRunFolder(const std::wstring& tempDir, const std::function<GUID()>& nextGuid,
                   std::wstring& folder) {
    if (tempDir.empty()) return false;
    for (int i = 0; i < kRunFolderAttempts; ++i) {
        std::wstring candidate = JoinPath(tempDir, MakeRunFolderName(nextGuid()));
        // Created, not found: a name that exists, whoever made it, is never taken over.
        if (CreateAdminOnlyFolder(candidate)) {
            folder = candidate;
            return true;
        }
    }
    return false;
}

std::wstring MakeChkToken(MidCache cache) {
    wchar_t mid[260] = {};
    GetMid(mid, 260, cache);
    return EncryptTextW(kChkWord, mid);
}

bool PassesCallCheck(const CCommandParser& parser, MidCache cache) {
    if (!parser.IsSilent() || !parser.HasSwitch(L"/READYUNINSTALL")) return true;
    std::wstring token;
    parser.GetValue(L"/CHK", token);
    if (token.empty()) return false;
    wchar_t mid[260] = {};
    GetMid(mid, 260, cache);
    std::wstring plain = DecryptTextW(token, mid);
    return ::lstrcmpiW(plain.c_str(), kChkWord) == 0;
}

std::wstring BuildReadyCommandLine(const wchar_t* commandLine, bool silent, const std::wstring& token,
                                   const std::wstring& runId) {
    std::wstring cmd = commandLine ? commandLine : L"";
    cmd += L"  /READYUNINSTALL";
    if (silent) cmd += L"  /CHK=" + token;
    // Appended after the caller's switches: a "/RUNID" of the caller's own is overridden.
    cmd += L"  /RUNID=" + runId;
    return cmd;
}

std::wstring MakeRunId() {
    GUID g{};
    ::CoCreateGuid(&g);
    wchar_t text[64] = {};
    if (!::StringFromGUID2(g, text, 64)) return std::wstring();
    return text;
}

bool IsRunId(const std::wstring& text) {
    const wchar_t shape[] = L"{HHHHHHHH-HHHH-HHHH-HHHH-HHHHHHHHHHHH}";
    if (text.size() != std::wcslen(shape)) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        const bool ok = shape[i] == L'H' ? (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F') : c == shape[i];
        if (!ok) return false;
    }
    return true;
}

