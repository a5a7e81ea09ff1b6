// The single uninstall task through which start-up and the screens reach the removal.
#pragma once
#include <windows.h>
#include <string>
#include "engine/uninstall_callback.h"

struct IUninstallTask {
    // 0 ok; 2 the uninstaller's own executable failed its integrity check; 3 "7z.dll" beside
    // the program cannot be loaded.
    virtual int PreInitCheck() = 0;
    virtual bool InitConfig(HINSTANCE module, UINT resourceId, const wchar_t* resourceType,
                            const wchar_t* fileName) = 0;
    virtual void StartUninstall(IUninstallCallback* callback) = 0;
    virtual void Log(const wchar_t* text) = 0;
    virtual bool HasNotPlayedGames() = 0;
    virtual void SetUninstallGameCenter(int value) = 0;
    virtual bool IsGameCenterOurs() = 0;
    virtual void SetRemoveUserData(int value) = 0;
    virtual void SetInstallDir(const wchar_t* path) = 0;
    virtual void GetInstallDir(wchar_t* buffer, int size) = 0;
    virtual void DetachCallback() = 0;
    virtual int GetStyleFlag() = 0;
    virtual void Reserved() = 0;
protected:
    ~IUninstallTask() = default;
};

IUninstallTask* GetUninstallTask();

class CSetupConfig;
// The setup project the task loaded in InitConfig (read-only once loaded).
CSetupConfig& GetSetupConfig();
struct RunContext;
// What kind of run the task's removal is; start-up tells it before the removal starts.
void SetUninstallRunContext(const RunContext& run);
class BootPlan;
// Hands the run's boot plan to the removal: what it leaves to the next boot goes there (not
// owned; it must outlive the removal).
void SetUninstallBootPlan(BootPlan* plan);
// Ends the task's worker thread, waiting at most 10 s for a step still running.
void ShutdownUninstallTask();
// True while the removal runs on the task's worker thread.
bool IsUninstallRunning();
