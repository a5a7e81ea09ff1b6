// The ready run: the copy in the run folder, elevated, that shows the screens and removes the
// product; with "/K" it repairs the installation instead. In the order it runs: its checks
// (TakeInstallDir, PassStartChecks), its window loop (RunMainWindow), its hang path
// (EndHungRemoval), and its end (EndReadyRun).
#include <windows.h>
#include <shlwapi.h>
#include <cwchar>
#include <vector>
#include "app/run_common.h"
#include "app/startup.h"
#include "base/paths.h"
#include "base/command_parser.h"
#include "base/log.h"
#include "base/secure_folder.h"
#include "engine/boot_plan.h"
#include "engine/file_removal.h"
#include "engine/install_path.h"
#include "engine/program_calls.h"
#include "engine/run_record.h"
#include "engine/uninstall_task.h"
#include "platform/handles.h"
#include "platform/message_loop.h"
#include "platform/no_follow.h"
#include "report/remote_config.h"
#include "report/statistic.h"
#include "ui/screens/main_window.h"
#include "ui/screens/message_box.h"

namespace startup {

// What is in use (the running program itself) is left for the reboot.
void EndReadyRun(const std::wstring& ownFolder, const RunContext& run, BootPlan& bootPlan) {
    UninstallFeedbackConfig::Instance()->ReleaseRequest();
    // Started by hand from any other folder (the install directory, say), the run must not
    // take that folder and the user's files in it along.
    std::wstring reason;
    if (run.dryRun)
        Log(L"keep folder %s: the waiting bootstrap removes it", ownFolder.c_str());  // no delete left to the boot
    else if (IsOwnRunFolder(ownFolder, MachineTempFolder(), &reason)) {
        // Made by the bootstrap under the system's temporary folder: the run's own, so what is
        // in use in it (this program) may be named at the next boot.
        bootPlan.AddSafePlace(ownFolder);
        MachinePlace(bootPlan).Remove(ownFolder);
        bootPlan.FinishHoldingFolders();
        for (const std::wstring& path : bootPlan.TakeRefused()) CRunRecord::Get().Kept(path, KeepReason::InUse);
    } else
        Log(L"keep folder %s: %s", ownFolder.c_str(), reason.c_str());
}

namespace {

// A dry run started with the registration gone: the install directory its bootstrap found, which
// the real run would register before starting its ready run.
bool ListedInstallDir(RunContext& run, std::wstring& dir) {
    std::wstring value, reason;
    if (!run.dryRun || !CCommandParser::Instance()->GetValue(L"/LISTDIR", value) || value.empty()) return false;
    if (ValidateInstallDir(value, &dir, &reason)) {
        run.registersInstallDir = true;
        return true;
    }
    Log(L"install directory refused: %s (%s)", value.c_str(), reason.c_str());
    return false;
}

// The first check: an install directory the removal may rely on, told to the task, the record
// and the reporter. False when there is none (the user is told).
bool TakeInstallDir(IUninstallTask* task, RunContext& run, std::wstring& installDir) {
    if (!ReadValidInstallDir(installDir) && !ListedInstallDir(run, installDir)) {
        ShowMessageBox(kDamagedText, MB_OK);
        return false;
    }
    task->SetInstallDir(installDir.c_str());
    SetUninstallRunContext(run);
    CRunRecord::Get().SetInstallDir(installDir);
    CStatistic::Instance()->SetMainExePath(JoinPath(installDir, kMainExe).c_str());
    return true;
}

// The checks before the window: the program's own integrity and its 7-Zip engine, then the
// configuration (the engine is unloaded once it is read). Each failure tells the user and the
// maker's servers, and gives the reports time to leave.
bool PassStartChecks(HINSTANCE instance, IUninstallTask* task, CStatistic* stat, RunEnd* failed) {
    int check = task->PreInitCheck();
    if (check != 0) {
        Log(L"pre init check failed, ret = %d", check);
        ShowMessageBox(check == 3 ? kEngineDamagedText : kDamagedText, MB_OK);
        wchar_t extra[128];
        _snwprintf(extra, 127, L"&%s=PreInitCheck:%d", kFailGuid, check);
        extra[127] = 0;
        stat->Report(L"unist_init_fail", extra, false);
        ::Sleep(3000);
        *failed = RunEnd::PreInitCheckFailed;
        return false;
    }
    if (!task->InitConfig(instance, 209, L"SETUPCONFIG", L"mural.kzoprj")) {
        Log(L"init config failed, exit");
        if (ShowMessageBox(kDamagedText, MB_YESNO) == IDYES) OpenProductSite();
        std::wstring extra = std::wstring(L"&") + kFailGuid + L"=InitConfigFaile";
        stat->Report(L"unist_init_fail", extra.c_str(), false);
        ::Sleep(3000);
        *failed = RunEnd::InitConfigFailed;
        return false;
    }
    return true;
}

// The hang path: a removal that outlives its bound. Tearing the process down under a running
// worker would free what it uses, so the process ends here, having told what was done so far
// (start-up's own end never comes).
[[noreturn]] void EndHungRemoval() {
    Log(L"removal still running after %lu ms, ending the process", kRemovalDrainMs);
    WriteOutcomeFiles(DecideOutcome(HowStarted(*CCommandParser::Instance()), {RunEnd::RemovalHung}, CRunRecord::Get()));
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(kExitFailed));
    for (;;) ::Sleep(INFINITE);  // TerminateProcess on the own process does not return
}

// The window loop: the main window until it closes, and after it whatever the removal still
// does. NoWindow when the window could not be made.
RunEnd RunMainWindow(IUninstallTask* task, const RunContext& run) {
    platform::CMessageLoop loop;
    g_module.AddMessageLoop(&loop);
    bool windowFailed = false;
    {
        CMainWnd main(task, CCommandParser::Instance()->IsSilent(), run);
        if (!main.CreateMain()) {
            // Nothing ran and nobody was asked: a failure, not a refusal.
            Log(L"main window not created");
            windowFailed = true;
        } else {
            loop.Run();
        }
        // The window closes only after the removal, but should the loop end earlier, the worker
        // still hands its steps to this thread and reports to the window's objects: serve it
        // until its last step instead of stopping it half way.
        if (IsUninstallRunning()) {
            Log(L"message loop ended during removal, waiting for its last step");
            if (!platform::PumpMessagesUntil([] { return !IsUninstallRunning(); }, kRemovalDrainMs)) EndHungRemoval();
        }
    }
    g_module.RemoveMessageLoop();
    return windowFailed ? RunEnd::NoWindow : RunEnd::WindowClosed;
}

}  // namespace

RunReached ReadyRun(HINSTANCE instance, RunContext& run) {
    IUninstallTask* task = GetUninstallTask();
    // What this run leaves to the next boot, from the removal's steps to its own folder's end.
    BootPlan bootPlan;
    SetUninstallBootPlan(&bootPlan);
    std::wstring installDir;
    if (!TakeInstallDir(task, run, installDir)) return {RunEnd::Damaged};
    // A bootstrap waiting for us ("/WAIT") keeps its program file in use until we end: moved
    // aside, it leaves nothing of the product behind.
    CRunRecord::Get().SetSparedProgram(ParentProcessPath());
    std::wstring own = ProgramFolder();
    ::SetCurrentDirectoryW(own.c_str());

    if (CCommandParser::Instance()->HasSwitch(L"/K")) {
        bool repaired = true;
        if (run.dryRun)
            Log(L"repair: nothing is put back in a dry run");
        else
            repaired = RepairProduct(bootPlan);
        EndReadyRun(own, run, bootPlan);
        return {repaired ? RunEnd::Repaired : RunEnd::RepairRefused};
    }

    CDovIVEdLibrary::Instance()->Load(JoinPath(own, L"DovIVEd.dll").c_str());
    UninstallFeedbackConfig::Instance()->InitFeedback(run.dryRun);

    CStatistic* stat = CStatistic::Instance();
    stat->SetProductId(kProductId);
    if (DirExists(installDir)) stat->SetMainExePath(JoinPath(installDir, kMainExe).c_str());
    stat->Report(L"uninstall_1", nullptr, false);

    RunEnd failed = RunEnd::Damaged;
    if (!PassStartChecks(instance, task, stat, &failed)) return {failed};
    const RunEnd end = RunMainWindow(task, run);
    EndReadyRun(own, run, bootPlan);
    // Whether the removal ran, and what it left for the boot, the record tells.
    return {end};
}

}  // namespace startup

using namespace startup;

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
    // The name alone can be had by anyone who may create folders there: the folder itself must
    // be the one the bootstrap made, a real folder with the administrators-only descriptor.
    platform::UniqueFile entry(::CreateFileW(own.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!entry) return refuse(L"cannot be opened");
    const DWORD attributes = platform::HandleAttributes(entry.get(), own);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return refuse(L"not a folder");
    if (platform::IsLinkEntry(own)) return refuse(L"a link");
    // Where descriptors are not kept (Wine), none can tell whose the folder is.
    if (!FolderDescriptorsAreKept()) return true;
    DWORD need = 0;
    const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    ::GetKernelObjectSecurity(entry.get(), what, nullptr, 0, &need);
    std::vector<BYTE> descriptor(need);
    if (!need || !::GetKernelObjectSecurity(entry.get(), what, descriptor.data(), need, &need))
        return refuse(L"its descriptor cannot be read");
    const std::wstring why = RunFolderDescriptorRefusal(descriptor.data());
    if (!why.empty()) {
        if (reason) *reason = why;
        return false;
    }
    return true;
}

std::wstring RunFolderDescriptorRefusal(PSECURITY_DESCRIPTOR descriptor) {
    const FolderGuard guard = InspectFolderDescriptor(descriptor);
    if (!guard.readable) return L"its descriptor cannot be read";
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || !owner ||
        !(::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || ::IsWellKnownSid(owner, WinLocalSystemSid)))
        return L"not owned by Administrators or SYSTEM";
    if (guard.othersMayChange) return L"others may change it (" + guard.who + L")";
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!::GetSecurityDescriptorControl(descriptor, &control, &revision) || !(control & SE_DACL_PROTECTED))
        return L"its entries are not protected from the parent's";
    return std::wstring();
}

