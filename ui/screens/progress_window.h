// The removal's callback: forwards start, progress and end to the main window, records the
// uninstall date, reports the end, and lets the main window wait for the worker's last step.
#pragma once
#include <windows.h>
#include <string>
#include "engine/run_context.h"
#include "engine/uninstall_callback.h"
#include "engine/uninstall_task.h"
#include "ui/toolkit/base_wnd.h"
#include "ui/toolkit/layer_window.h"

// Only a carrier: in an interactive run its window is created hidden and never shown, in a
// silent run it is not created at all. Everything the user sees of the removal is drawn by the
// main window.
class CProgressWnd : public CLayerWindowBase<CProgressWnd>, public IBaseWnd, public IUninstallCallback {
public:
    static constexpr DWORD kEndWaitMs = 1200000;
    static constexpr int kWidth = 542, kHeight = 302;

    static LPCWSTR GetWndClassName() { return L"VelaProgressWnd"; }

    // A dry run records no uninstall date.
    CProgressWnd(IUninstallTask* task, const RunContext& run);
    ~CProgressWnd() override;

    // IBaseWnd
    void ShowWnd() override;
    void HideWnd() override;
    void SetNotifyWnd(HWND notify) override { notify_ = notify; }
    void SetPosWnd(HWND position) override { position_ = position; }
    void DestroyWnd() override;

    // IUninstallCallback
    void OnUninstallStart() override;
    void OnProgress(int percent) override;
    void OnUninstallEnd() override;
    void OnRealInstallEnd() override;

    // False at once when the removal has not reported its end; otherwise waits for the final
    // notification (at most kEndWaitMs), serving this thread's messages meanwhile, and says
    // whether it came.
    BOOL WaitForEnd();
    // True once the removal reported its end (OnUninstallEnd ran).
    bool EndReported() const { return endEvent_ != nullptr; }

    VELA_BEGIN_MSG_MAP(CProgressWnd)
        VELA_CHAIN_MSG_MAP(CLayerWindowBase<CProgressWnd>)
    VELA_END_MSG_MAP()

protected:
    void OnInitLayer() override;
    void DrawBackground(HDC, RECT) override {}
    // Never shown: no canvas, no background cache.
    bool HasBackground() const override { return false; }
    bool IsDrawn() const override { return false; }

private:
    IUninstallTask* task_;         // not owned: the process's single task
    const RunContext run_;
    HWND position_ = nullptr;      // not owned
    HWND notify_ = nullptr;        // not owned: the main window
    HANDLE endEvent_ = nullptr;    // owned: manual reset, set by the final notification
    std::wstring installDate_;
};

// Days between the installation's day and today (local midnights), 0 when the text is not
// "YYYY-MM-DD hh:mm:ss" or a date does not convert; negative for a future date.
int DaysSinceInstall(const std::wstring& installDate, const SYSTEMTIME& now);
// The text as UTF-8 with every byte outside [A-Za-z0-9!'()*-./:_~%] as "%xx" (lower case).
std::wstring EscapeInstallDate(const std::wstring& text);
