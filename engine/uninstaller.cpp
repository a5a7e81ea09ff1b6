#include "engine/uninstaller.h"
#include <cstdio>
#include <memory>
#include "base/log.h"
#include "base/ui_thread.h"
#include "engine/boot_plan.h"
#include "engine/removal_sink.h"
#include "engine/run_record.h"
#include "engine/uninstall_steps.h"

using S = CUninstallSteps;

// The uninstall, one row per step, in the order the steps run.
const CUninstaller::Step CUninstaller::kSteps[] = {
    // progress  log line                           timed as              work
    {1,  nullptr,                                   "stop hook hosts",    &S::StopHookHosts},
    {0,  L"start call program",                     "hooks",              &S::CallUninstallPrograms},
    {0,  nullptr,                                   nullptr,              &S::RunProductHooks},
    {4,  L"start close all processes",              "stop processes",     &S::StopProcesses},
    {5,  nullptr,                                   "helper hook",        &S::CallHelperDll},
    {0,  L"remove desktop shortcuts",               "shortcuts",          &S::RemoveDesktopShortcuts},
    {6,  L"remove start menu shortcuts",            nullptr,              &S::RemoveStartMenuFolder},
    {0,  nullptr,                                   "local data",         &S::RemoveLocalData},
    {7,  L"remove file by registry",                "registered files",   &S::RemoveListedFiles},
    {0,  L"remove registry",                        "registry",           &S::RemoveRegistry},
    {8,  L"remove autorun",                         "autorun",            &S::RemoveAutorun},
    {9,  nullptr,                                   "uninstall entry",    &S::RemoveUninstallEntry},
    {0,  nullptr,                                   "service",            &S::RemoveService},
    {0,  L"start delete all files in %s",           "files",              &S::RemoveInstallDirFiles},
    {0,  L"end delete all files in %s",             "legacy uninstaller", &S::RemoveLegacyUninstaller},
    {0,  L"start uninstall DivavezodereRO.",        nullptr,              nullptr},
    {97, nullptr,                                   "tmp files",          &S::RemoveTmpFiles},
    {98, L"start create runonce bat",               "reboot plan",        &S::FinishRebootPlan},
};

void CUninstaller::RunSteps() {
    // A run that handed no boot plan over (a test driving the steps) gets one of its own.
    BootPlan ownPlan;
    BootPlan& bootPlan = bootPlan_ ? *bootPlan_ : ownPlan;
    std::unique_ptr<IRemovalSink> sink = MakeRemovalSink(run_, installDir_, bootPlan);
    CUninstallSteps steps(config_, run_, installDir_, removeUserData_ != 0, *sink, bootPlan,
                          [this](int value) { Progress(value); });
    steps.Prepare();

    NotifyStart();
    {
        std::unique_ptr<CStepTimer> timer;
        for (const Step& step : kSteps) {
            if (step.timer) timer.reset();
            if (step.progress) Progress(step.progress);
            if (step.log) Log(step.log, installDir_.c_str());
            if (step.timer) timer.reset(new CStepTimer(step.timer));
            if (step.work) (steps.*step.work)();
        }
    }
    CRunRecord::Get().RemovalEnded();
    Progress(100);
    NotifyEnd();
    if (!run_.dryRun) {  // a dry run tells the maker's servers nothing
        CStepTimer timer("registration");
        steps.ReportRemoval();
    }

    _BaseModule::CAutoLocker guard(&callbackLock_);
    if (callback_) callback_->OnRealInstallEnd();
}

CUninstaller::CUninstaller(CSetupConfig& config) : config_(config) {}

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

void CUninstaller::OnThread(int) { RunSteps(); }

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
