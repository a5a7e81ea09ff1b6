// Notifications of the uninstall, implemented by the progress window.
#pragma once

struct IUninstallCallback {
    virtual void OnUninstallStart() = 0;        // UI thread, once, first
    virtual void OnProgress(int percent) = 0;   // UI thread, 1 to 99
    virtual void OnUninstallEnd() = 0;          // UI thread, once, after the last file step
    virtual void OnRealInstallEnd() = 0;        // worker thread, once, last, under the lock
protected:
    ~IUninstallCallback() = default;
};
