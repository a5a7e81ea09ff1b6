// The work of each step of the uninstall (the order, progress values and log lines are the step
// table's, in engine/uninstaller.cpp). Every step decides what becomes of each item it meets and
// hands that to the sink, which carries it out (the real run) or records the plan (the dry run).
#pragma once
#include <windows.h>
#include <functional>
#include <string>
#include <vector>
#include "base/held_folder.h"
#include "engine/removal_sink.h"
#include "engine/run_context.h"

class CSetupConfig;

// The existing files and folders the value names of HKLM\`subKey` (32-bit view) name inside the
// install directory; names reaching outside it are kept through `sink`.
std::vector<std::wstring> ListedInstallEntries(const std::wstring& installDir, const wchar_t* subKey,
                                               IRemovalSink& sink);

class CUninstallSteps {
public:
    // `progress` delivers a progress value to the screens.
    // What the install directory lets be handed to the boot goes into `bootPlan`.
    CUninstallSteps(CSetupConfig& config, const RunContext& run, const std::wstring& installDir, bool removeUserData,
                    IRemovalSink& sink, BootPlan& bootPlan, std::function<void(int)> progress);
    CUninstallSteps(const CUninstallSteps&) = delete;
    CUninstallSteps& operator=(const CUninstallSteps&) = delete;

    // Before the first step: the product's version and channel; the install directory opened and
    // held for the run; and whether it is protected (hooks are called from it, and anything in it
    // moved aside or named at the next boot, only then).
    void Prepare();

    void StopHookHosts();
    void CallUninstallPrograms();
    void RunProductHooks();
    void StopProcesses();
    void CallHelperDll();
    void RemoveDesktopShortcuts();
    void RemoveStartMenuFolder();
    void RemoveLocalData();
    void RemoveListedFiles();
    void RemoveRegistry();
    void RemoveAutorun();
    void RemoveUninstallEntry();
    void RemoveService();
    void RemoveInstallDirFiles();
    void RemoveLegacyUninstaller();
    void RemoveTmpFiles();
    void FinishRebootPlan();
    // The uninstall report to the maker's servers (not in a dry run).
    void ReportRemoval();

    // 10 + 88 × done ÷ total in single precision, truncated.
    static int DeleteProgress(int done, int total);
    static constexpr int kDefaultTotal = 200;

private:
    bool CheckInstallDirGuard();
    // The product's own code is called only from an install directory no standard user may change.
    bool MayCallHooks() const;
    InstallDirPlace Place() { return InstallDirPlace{installDirHeld_, installDirProtected_}; }
    bool IsProductEntry(const std::wstring& name, const std::wstring& fullPath);
    void Tick();

    CSetupConfig& config_;  // not owned: the task's project
    const RunContext run_;
    const std::wstring installDir_;
    const bool removeUserData_;
    IRemovalSink& sink_;
    BootPlan& bootPlan_;
    std::function<void(int)> progress_;
    std::wstring productVersion_;
    std::wstring channelId_;
    bool installDirProtected_ = false;
    HeldFolder installDirHeld_;  // every removal in the install directory goes through it
    std::wstring notHeldWhy_;    // why it could not be held, for the log
    int done_ = 0;
    int total_ = kDefaultTotal;
};
