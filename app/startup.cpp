// The entry point and shutdown: the run chosen from the command line, and what every run sets up
// and tears down around it.
#include "app/startup.h"
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <clocale>
#include "app/run_common.h"
#include "app/run_outcome.h"
#include "base/command_parser.h"
#include "base/instance_mutex.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/ui_thread.h"
#include "engine/file_removal.h"
#include "engine/run_record.h"
#include "engine/uninstall_task.h"
#include "platform/account.h"
#include "platform/signer.h"
#include "report/statistic.h"
#include "ui/screens/main_window.h"
#include "ui/screens/message_box.h"
#include "ui/toolkit/skin.h"

using namespace startup;

namespace {

// Registers the skin's fonts, images and cursor at start-up and frees them at shutdown.
ResInitializer g_resources;

// What the skin draws with: GDI+, the default face and the skin's resources. The ready run
// always draws; a bootstrap draws only a message box, and sets them up only for one.
class SkinDrawing {
public:
    void Start() {
        if (started_) return;
        started_ = true;
        Gdiplus::GdiplusStartupInput input;  // version 1
        if (Gdiplus::GdiplusStartup(&gdiplus_, &input, nullptr) != Gdiplus::Ok) gdiplus_ = 0;
        CDefaultFace::Instance()->Select(ScreenTexts() + kDamagedText + kEngineDamagedText + kAlreadyRunningText);
        g_resources.Init();
    }
    // GDI+ objects must go before GdiplusShutdown.
    void ReleaseObjects() {
        if (!started_) return;
        g_resources.Release();
        CDefaultFace::Instance()->Release();
    }
    void Shutdown() {
        if (gdiplus_) Gdiplus::GdiplusShutdown(gdiplus_);
        gdiplus_ = 0;
    }

private:
    bool started_ = false;
    ULONG_PTR gdiplus_ = 0;
};
SkinDrawing g_drawing;

}  // namespace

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

namespace {

// The bootstrap's part: the copy started, and with "/WAIT" (or in a dry run) waited for.
RunReached RunBootstrap(const wchar_t* commandLine, const RunStart& start, const RunContext& run) {
    HANDLE readyRun = nullptr;
    const bool waits = start.Waits();
    // The last run's files must never be read as this one's: replaced at once, the ready run
    // (or this process, when it ends first) replaces them again at the end.
    WriteOutcomeFiles(StartedOutcome(run.dryRun));
    if (!Bootstrap(commandLine, run, waits ? &readyRun : nullptr)) {
        // A silent run shows no box: the log is all a deployment tool's admin will see.
        Log(L"bootstrap failed: the installation is damaged, nothing removed");
        g_drawing.Start();
        if (ShowMessageBox(kDamagedText, MB_YESNO) == IDYES) OpenProductSite();
        return {RunEnd::Damaged};
    }
    if (readyRun) {
        RunReached waited = WaitForReadyRun(readyRun);
        if (waited.end == RunEnd::ReadyRunEnded) {
            waited.readyRunWrote = ResultFileCarries(CRunRecord::Get().RunId());
            if (!waited.readyRunWrote) Log(L"wait for the uninstall: it ended without writing its result");
        }
        if (run.dryRun) RemoveRunFolder(g_runFolder);
        return waited;
    }
    if (waits) {
        // Started, but nothing to wait on: the caller must not read an unseen run as removed.
        Log(L"wait for the uninstall: no process handle");
        return {RunEnd::NoReadyRunHandle};
    }
    return {RunEnd::HandedOver};
}

// The run the command line chooses, between the set-up and the shutdown every such run shares.
RunReached RunChosen(HINSTANCE instance, const wchar_t* commandLine, const RunStart& start, RunContext& run,
                     HRESULT co) {
    // Both runs check a signer early: the bootstrap its copy, the ready run the network library.
    SignerCheckWarmUp signerCheck;
    if (start.readyRun) g_drawing.Start();

    SetSilentMode(start.silent ? 1 : 0);

    RunReached reached{RunEnd::AlreadyRunning};
    if (!CInstanceMutex::Get().CheckSingleInstance()) {
        WakeRunningInstance();
        Log(L"CheckSingleInstance failed, exit");
        g_drawing.Start();
        ShowMessageBox(kAlreadyRunningText, MB_OK);
    } else if (!start.readyRun) {
        reached = RunBootstrap(commandLine, start, run);
    } else {
        reached = ReadyRun(instance, run);
    }

    CInstanceMutex::Get().Release();
    g_drawing.ReleaseObjects();
    ShutdownUninstallTask();
    CStatistic::WaitForPendingReports(kReportDrainMs);
    DestroyUIThreadWindow();
    g_module.Term();
    if (SUCCEEDED(co)) ::CoUninitialize();
    g_drawing.Shutdown();
    if (!signerCheck.Finish(SignerCheckWarmUp::kWaitMs))
        Log(L"signer check warm-up: no end within %lu ms, not waited for", SignerCheckWarmUp::kWaitMs);
    return reached;
}

}  // namespace

int RunStartup(HINSTANCE instance, const wchar_t* commandLine) {
    RestrictLibrarySearch();
    HRESULT co = ::CoInitialize(nullptr);
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_BAR_CLASSES};
    ::InitCommonControlsEx(&icc);
    setlocale(LC_ALL, "chs");
    g_module.Init(instance);

    // Never a name relative to the working directory: without a temporary folder there is no log.
    const std::wstring temp = UserTempFolder();
    if (!temp.empty()) CSmartLogger::Get().SetPath(JoinPath(temp, L"mural_uninst.log"));
    // Its keys' private halves lie unprotected in its build tree: such a program must never ship.
    if (IsTestBuild()) Log(L"test build: it trusts the test signing keys of its build tree, not for release");
    CCommandParser* parser = CCommandParser::Instance();
    parser->Parse(commandLine);
    CRunRecord::Get().Start();
    // The run's own mode, handed to every part that acts; nothing below keeps one of its own.
    RunContext run;
    run.dryRun = parser->HasSwitch(L"/LIST");
    CStatistic::Instance()->SetDryRun(run.dryRun);
    const RunStart start = HowStarted(*parser);
    // The ready run goes on with the id its bootstrap made; every other run makes its own.
    std::wstring runId;
    const bool fromBootstrap = start.readyRun && parser->GetValue(L"/RUNID", runId) && IsRunId(runId);
    if (!fromBootstrap) runId = MakeRunId();
    CRunRecord::Get().SetRunId(runId);
    // Deployment tools often start programs as SYSTEM; its per-user items are not the users'.
    if (platform::RunsAsLocalSystem()) Log(L"running as SYSTEM: per-user items are SYSTEM's own, not the signed-in users'");
    // "/SILENT", "-S" or "/qn" would otherwise start an interactive run without a word. The
    // bootstrap names them once; its ready run, given the same line, does not again.
    if (!fromBootstrap)
        for (const std::wstring& name : UnknownSwitches(*parser))
            Log(L"unknown switch ignored: %s (the switches are /S, /WAIT, /K, /LIST)", name.c_str());

    RunReached reached{RunEnd::IllegalCall};
    if (!PassesCallCheck(*parser, MidCacheFor(run))) {
        // Only a bootstrap starts a silent ready run, always with the token; "/WAIT" is the
        // bootstrap's to answer, so this run ends the way every run without it does.
        Log(L"illegal call");
    } else if (run.dryRun && !parser->IsSilent()) {
        // Listing is for deployment tools: an interactive run with it would be a real one.
        Log(L"/LIST needs /S, exit");
        reached = {RunEnd::ListNeedsSilent};
    } else if (NeedsSilentHere(start, platform::HasInteractiveDesktop(platform::WhereWindowsShow()))) {
        // As SYSTEM from a deployment tool: the window would wait on a desktop nobody sees.
        Log(L"no interactive desktop: nobody can answer the window, run with /S, exit");
        reached = {RunEnd::NoDesktop};
    } else {
        reached = RunChosen(instance, commandLine, start, run, co);
    }

    // The one place the run's end becomes its exit code and its result file.
    const RunOutcome outcome = DecideOutcome(start, reached, CRunRecord::Get());
    WriteOutcomeFiles(outcome);
    return outcome.exitCode;
}
