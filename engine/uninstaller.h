// The uninstall itself: one fixed sequence of steps on the task's worker thread. Every step is
// attempted whatever happened before it; what cannot be deleted goes to the reboot cleanup.
#pragma once
#include <windows.h>
#include <atomic>
#include <set>
#include <string>
#include <vector>
#include "base/locks.h"
#include "base/xthread.h"
#include "engine/run_record.h"
#include "engine/uninstall_callback.h"

class CSetupConfig;

class CUninstaller : public IThreadCallback {
public:
    static constexpr int kDefaultTotal = 200;

    explicit CUninstaller(CSetupConfig& config);
    virtual ~CUninstaller() = default;
    CUninstaller(const CUninstaller&) = delete;
    CUninstaller& operator=(const CUninstaller&) = delete;

    // Stores the callback and hands the job to the worker; the sequence runs once per process,
    // later calls only replace the callback.
    void Start(IUninstallCallback* callback);
    void DetachCallback();
    void SetInstallDir(const wchar_t* path) { installDir_ = path ? path : L""; }
    const std::wstring& installDir() const { return installDir_; }
    void SetRemoveUserData(int value) { removeUserData_ = value; }
    void SetUninstallGameCenter(int value) { uninstallGameCenter_ = value; }
    void SetGameCenter(int value) { gameCenter_ = value; }
    int gameCenter() const { return gameCenter_; }
    // Ends the worker thread (waits at most 10 s); called at process end.
    void Shutdown() { worker_.Shutdown(); }
    // True while the removal's steps run on the worker thread.
    bool IsRunning() const { return worker_.IsBusy(); }
    // Set once the removal's last file step is done, before the end is reported.
    RemovalOutcome outcome() const { return outcome_.load(); }

    void OnThread(int param) override;

    // 10 + 88 × done ÷ total in single precision, truncated.
    static int DeleteProgress(int done, int total);

private:
    void RunSteps();
    void MainDeleteStep();
    // Which kind of place a path lies in: a machine place's locked files go to the next boot, a
    // user place is worked on with the user's rights and keeps what is in use.
    enum class Place { Machine, User };
    // The deletes of a file or folder with their items in the run record, each item's fate
    // recorded as the delete reports it; in a dry run, walked without change and judged.
    void RecordedFileDelete(const std::wstring& path, RemovedKind kind, Place place);
    void RecordedFolderDelete(const std::wstring& path, RemovedKind kind, Place place);
    // The existing files and folders the registry list `subKey` names inside the install
    // directory; names reaching outside it are recorded as kept.
    std::vector<std::wstring> ListRegisteredFiles(const wchar_t* subKey);
    void RemoveLegacyUninstallerRecorded();
    // Whether only Administrators, SYSTEM or TrustedInstaller may change the install directory;
    // logged and recorded when not.
    bool CheckInstallDirGuard();
    int CountSelectedFiles(const std::vector<std::wstring>& selected);
    bool IsProductEntry(const std::wstring& name, const std::wstring& fullPath);
    void Tick();
    // Delivers the value (capped at 99) only when it differs from the last one delivered.
    void Progress(int value);
    void NotifyStart();
    void NotifyEnd();
    // Run on the UI thread through the hand-over.
    void UiStart();
    void UiProgress(int value);
    void UiEnd();

    CSetupConfig& config_;  // not owned: the task's project
    int done_ = 0;
    int total_ = kDefaultTotal;
    int lastDelivered_ = -1;  // the progress value last handed to the UI thread (worker only)
    std::wstring installDir_;
    std::vector<std::wstring> leftovers_;
    IUninstallCallback* callback_ = nullptr;  // not owned: the progress window
    CXThread worker_;
    int uninstallGameCenter_ = 0;
    int gameCenter_ = 0;
    int removeUserData_ = 0;
    _BaseModule::CCriticalSection callbackLock_;
    std::wstring productVersion_;
    std::wstring channelId_;
    volatile LONG started_ = 0;
    std::atomic<RemovalOutcome> outcome_{RemovalOutcome::NotRun};
    // Dry run: the product's files loaded by processes, those the stop frees and those it spares.
    FilesInUse inUse_;
    bool keptInInstallDir_ = false;
    bool installDirProtected_ = false;  // hooks are called and boot deletes named there only then
};
