// The uninstall itself: the step table run once on the task's worker thread. Every step is
// attempted whatever happened before it; what cannot be deleted goes to the reboot cleanup.
#pragma once
#include <windows.h>
#include <string>
#include "base/locks.h"
#include "base/xthread.h"
#include "engine/run_context.h"
#include "engine/uninstall_callback.h"

class BootPlan;
class CSetupConfig;
class CUninstallSteps;

class CUninstaller : public IThreadCallback {
public:
    explicit CUninstaller(CSetupConfig& config);
    virtual ~CUninstaller() = default;
    CUninstaller(const CUninstaller&) = delete;
    CUninstaller& operator=(const CUninstaller&) = delete;

    // Stores the callback and hands the job to the worker; the sequence runs once per process,
    // later calls only replace the callback.
    void Start(IUninstallCallback* callback);
    void DetachCallback();
    void SetRunContext(const RunContext& run) { run_ = run; }
    void SetInstallDir(const wchar_t* path) { installDir_ = path ? path : L""; }
    // The run's boot plan, which outlives the removal (not owned; set before Start).
    void SetBootPlan(BootPlan* plan) { bootPlan_ = plan; }
    const std::wstring& installDir() const { return installDir_; }
    void SetRemoveUserData(int value) { removeUserData_ = value; }
    void SetGameCenter(int value) { gameCenter_ = value; }
    int gameCenter() const { return gameCenter_; }
    // Ends the worker thread (waits at most 10 s); called at process end.
    void Shutdown() { worker_.Shutdown(); }
    // True while the removal's steps run on the worker thread.
    bool IsRunning() const { return worker_.IsBusy(); }

    void OnThread(int param) override;

private:
    // One row of the step table: the progress value delivered first (0: none), then the log line
    // ("%s" is the install directory; null: none), then the work. `timer` names the step in the
    // result file's timings; a row without one is timed with the row before it.
    struct Step {
        int progress;
        const wchar_t* log;
        const char* timer;
        void (CUninstallSteps::*work)();
    };
    static const Step kSteps[];

    void RunSteps();
    // Delivers the value (capped at 99) only when it differs from the last one delivered.
    void Progress(int value);
    void NotifyStart();
    void NotifyEnd();
    // Run on the UI thread through the hand-over.
    void UiStart();
    void UiProgress(int value);
    void UiEnd();

    CSetupConfig& config_;  // not owned: the task's project
    int lastDelivered_ = -1;  // the progress value last handed to the UI thread (worker only)
    RunContext run_;
    std::wstring installDir_;
    BootPlan* bootPlan_ = nullptr;
    IUninstallCallback* callback_ = nullptr;  // not owned: the progress window
    CXThread worker_;
    int gameCenter_ = 0;
    int removeUserData_ = 0;
    _BaseModule::CCriticalSection callbackLock_;
    volatile LONG started_ = 0;
};
