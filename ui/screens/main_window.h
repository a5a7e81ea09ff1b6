// The uninstall's main window: start page, removal page, finished page. In a silent run it is
// never shown and only runs the same sequence of messages.
#pragma once
#include <windows.h>
#include "engine/uninstall_task.h"
#include "platform/window.h"
#include "ui/screens/progress_window.h"
#include "ui/toolkit/base_wnd.h"

// The questionnaire. Asked only in a silent run, where it answers at once that the removal is to
// start; it never creates a window of its own.
class CQuestionWnd : public IBaseWnd {
public:
    void ShowWnd() override;
    void HideWnd() override {}
    void SetNotifyWnd(HWND notify) override { notify_ = notify; }
    void SetPosWnd(HWND position) override { position_ = position; }
    void DestroyWnd() override {}
    HWND hwnd() const { return nullptr; }

private:
    HWND notify_ = nullptr;    // not owned
    HWND position_ = nullptr;  // not owned
};

class CMainWnd : public platform::CWindowBase {
public:
    static constexpr int kWidth = 450, kHeight = 491;

    CMainWnd(IUninstallTask* task, bool silent);
    ~CMainWnd() override;

    // Creates the window on this thread; in a silent run the removal starts at the first turn of
    // the message loop.
    HWND CreateMain();
    CProgressWnd& progress() { return progress_; }

protected:
    bool ProcessWindowMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

private:
    void OnCreate();
    void BuildPages();
    void ShowPage(int page);
    void StartRemoval();
    void OnDecision(WPARAM who, LPARAM start);
    void OnProgressMessage(WPARAM percent);
    void BringToFront();
    void Close();
    void LogF(const wchar_t* format, ...);

    IUninstallTask* task_;  // not owned: the process's single task
    bool silent_;
    bool closing_ = false;
    // Between the start of the removal and its end notice: a close then only hides the window
    // and closes it when the removal has ended.
    bool removing_ = false;
    bool closeWhenDone_ = false;
    int stage_ = 1;
    CQuestionWnd question_;
    CProgressWnd progress_;
    // Page controls (children of this window, destroyed with it).
    HWND startButton_ = nullptr, keepData_ = nullptr;
    HWND progressBar_ = nullptr, percent_ = nullptr, working_ = nullptr;
    HWND farewell_ = nullptr, finishButton_ = nullptr;
};
