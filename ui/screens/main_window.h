// The uninstall's main window: start page, removal page, finished page, drawn on the product's
// skin. In a silent run it is never shown and only runs the same sequence of messages.
#pragma once
#include <windows.h>
#include <string>
#include "engine/uninstall_task.h"
#include "ui/screens/progress_window.h"
#include "ui/screens/screen_messages.h"
#include "ui/toolkit/base_wnd.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/layer_window.h"

// The questionnaire. Asked only in a silent run, where it answers at once that the removal is to
// start; it never creates a window of its own.
class CQuestionWnd : public IBaseWnd {
public:
    void ShowWnd() override;
    void HideWnd() override {}
    void SetNotifyWnd(HWND notify) override { notify_ = notify; }
    void SetPosWnd(HWND) override {}  // no window of its own to place
    void DestroyWnd() override {}
    HWND hwnd() const { return nullptr; }

private:
    HWND notify_ = nullptr;  // not owned
};

class CMainWnd : public CLayerWindowBase<CMainWnd> {
public:
    static constexpr int kWidth = 450, kHeight = 491;
    // The fixed control ids; every other control takes the next value of the window's counter.
    enum : UINT { kStartId = 1003, kCloseId = 1004, kMinimizeId = 1007, kFinishId = 1012 };

    // `removalRunning` says whether the removal's worker is at work (the task's worker by
    // default); a close during the removal is held only while it answers true.
    CMainWnd(IUninstallTask* task, bool silent, const RunContext& run,
             bool (*removalRunning)() = &IsUninstallRunning);
    ~CMainWnd() override;

    static LPCWSTR GetWndClassName() { return kMainWindowClass; }
    static UINT GetWndClassStyle() { return CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS; }
    static HBRUSH GetWndClassBackground() { return reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1); }

    // Creates the window on this thread; in a silent run the removal starts at the first turn of
    // the message loop.
    HWND CreateMain();
    CProgressWnd& progress() { return progress_; }

    VELA_BEGIN_MSG_MAP(CMainWnd)
        VELA_COMMAND_ID_HANDLER(kStartId, OnStart)
        VELA_COMMAND_ID_HANDLER(kCloseId, OnCloseCommand)
        VELA_COMMAND_ID_HANDLER(kFinishId, OnCloseCommand)
        VELA_COMMAND_ID_HANDLER(kMinimizeId, OnMinimize)
        VELA_MSG_HANDLER(WM_CLOSE, OnCloseMessage)
        VELA_MSG_HANDLER(WM_SYSCOMMAND, OnSysCommand)
        VELA_MSG_HANDLER(WM_SIZE, OnSizeMessage)
        VELA_MSG_HANDLER(WM_SCREEN_DECISION, OnDecision)
        VELA_MSG_HANDLER(WM_BRING_TO_FRONT, OnBringToFront)
        VELA_MSG_HANDLER(WM_UNINSTALL_PROGRESS, OnProgressMessage)
        VELA_MSG_HANDLER(WM_UNINSTALL_ENDED, OnEndedMessage)
        VELA_CHAIN_MSG_MAP(CLayerWindowBase<CMainWnd>)
    VELA_END_MSG_MAP()

protected:
    void OnInitLayer() override;
    void OnLayerTimer(UINT id) override;
    // The outline and translucency come from the background image's alpha alone.
    void DrawBackground(HDC, RECT) override {}
    bool HasBackground() const override { return false; }

private:
    enum class Page { A, B, C };  // start, removal, finished
    // Where the window stands between its first page and its end; a close is held only in
    // kHiddenUntilEnd, and only while the removal's worker is at work.
    enum class State {
        kStartPage,       // page A: nothing asked yet
        kRemoving,        // the removal was started and has not reported its end
        kHiddenUntilEnd,  // closed during the removal: hidden, closes when the removal is over
        kEnded,           // the removal reported its end
        kClosed,          // the close sequence has run
    };
    // From the start of the removal to its end: is a silent run, or a hidden window, still
    // waiting for an end that cannot come any more?
    static constexpr UINT kEndPollTimer = 0x5EA1;  // not a control's timer id
    static constexpr UINT kEndPollMs = 500;

    void BuildControls();
    void ShowPage(Page page);
    void CenterOnWorkArea();
    void ReadChannel();
    void Close();

    void OnStart(UINT, int, HWND);
    void OnCloseCommand(UINT, int, HWND) { Close(); }
    void OnMinimize(UINT, int, HWND) { ::ShowWindow(hwnd(), SW_MINIMIZE); }
    LRESULT OnCloseMessage(UINT, WPARAM, LPARAM);
    LRESULT OnSysCommand(UINT, WPARAM, LPARAM);
    LRESULT OnSizeMessage(UINT, WPARAM, LPARAM);
    LRESULT OnDecision(UINT, WPARAM, LPARAM);
    LRESULT OnBringToFront(UINT, WPARAM, LPARAM);
    LRESULT OnProgressMessage(UINT, WPARAM, LPARAM);
    LRESULT OnEndedMessage(UINT, WPARAM, LPARAM);
    // A silent run's window stays hidden: rendering it for every progress step only took time
    // from the removal. Shown after all (brought to front), it is rendered whole then.
    bool IsDrawn() const override { return !silent_ || ::IsWindowVisible(hwnd()); }

    IUninstallTask* task_;  // not owned: the process's single task
    bool silent_;
    bool (*removalRunning_)();
    State state_ = State::kStartPage;
    bool minimized_ = false;

    // Not owned: the controls belong to the control tree.
    CLayerCheckboxCtrl* keepData_ = nullptr;
    CLayerControlGroup* pageA_ = nullptr;
    CLayerControlGroup* pageB_ = nullptr;
    InstallProgressBar* progressBar_ = nullptr;
    CLayerLabelCtrl* percent_ = nullptr;
    CLayerAnimateCtrl* startAnimation_ = nullptr;
    CLayerAnimateCtrl* removalAnimation_ = nullptr;
    CLayerAnimateCtrl* finishedAnimation_ = nullptr;
    CLayerControlGroup* pageC_ = nullptr;
    CQuestionWnd question_;
    CProgressWnd progress_;
    int stage_ = 1;  // 4 once the progress window holds the removal in a silent run
    int width_ = 0, height_ = 0;
};

// Every fixed text the pages and the message box's buttons draw, with what the percentage can
// show: what the default face must have glyphs for (the caller adds its message boxes' texts).
std::wstring ScreenTexts();

// Asks the main window of the instance already running, when there is one, to come to the front.
void WakeRunningInstance();
