// Notifications of the uninstall, implemented by the progress window.
#pragma once

// What the removal came to: not run (or not to its end), removed, or removed with items
// handed to the next boot.
enum class RemovalOutcome { NotRun, Removed, RemovedNeedsReboot };

struct IUninstallCallback {
    virtual void OnUninstallStart() = 0;        // UI thread, once, first
    virtual void OnProgress(int percent) = 0;   // UI thread, 1 to 99
    virtual void OnUninstallEnd() = 0;          // UI thread, once, after the last file step
    virtual void OnRealInstallEnd() = 0;        // worker thread, once, last, under the lock
protected:
    ~IUninstallCallback() = default;
};
