// Start-up's message box on the product's skin: a rounded box with a message and one or two
// buttons, modal on the calling thread.
#pragma once
#include <windows.h>
#include <string>
#include "platform/window.h"
#include "ui/toolkit/ilayer_window.h"
#include "ui/toolkit/layer_control.h"
#include "ui/toolkit/controls.h"

// The dialog template the box is built on (an empty extended template in the resources).
constexpr WORD kMessageBoxTemplateId = 249;

// Process-wide: in a silent run no box is ever shown.
void SetSilentMode(int silent);
// Button set (low four bits): 0 OK; 1 Cancel (right) and OK (left); 4 Yes (right) and No (left);
// any other value no button. Returns the button's result (IDOK, IDCANCEL, IDYES, IDNO), IDCLOSE
// when closed otherwise, -1 in silent mode or when the box cannot be created.
int ShowMessageBox(const wchar_t* text, unsigned int buttonSet);
// The texts of every button set's buttons, for the start-up's choice of faces.
std::wstring MessageBoxButtonTexts();

class CMessageBox : public platform::CDialogBase, public ILayerWindow {
public:
    static constexpr int kWidth = 381, kHeight = 183;

    CMessageBox(const wchar_t* text, unsigned int buttonSet);
    ~CMessageBox() override;

    bool ProcessWindowMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

    // ---- ILayerWindow ----
    BOOL IsDebugFrame() override { return FALSE; }
    void SetDebugFrame(BOOL) override {}
    HWND GetHWND() override { return hwnd(); }
    void ShowToolTip(BOOL, const std::wstring&) override {}
    BOOL SetTimer(UINT, UINT) override { return TRUE; }
    BOOL KillTimer(UINT) override { return TRUE; }
    BOOL PostMessage(UINT msg, WPARAM wp, LPARAM lp) override { return ::PostMessageW(hwnd(), msg, wp, lp); }
    LRESULT SendMessage(UINT msg, WPARAM wp, LPARAM lp) override { return ::SendMessageW(hwnd(), msg, wp, lp); }
    void InvalidateRect(RECT* rect, BOOL redrawBackground) override;

private:
    void OnInitDialog();
    void CenterBox();
    void CreateControls();
    void Render();
    void Push();
    LRESULT OnNcHitTest(LPARAM lp);
    bool OnCommand(WPARAM wp);

    CLayerControlRootView* root_;            // owned, with the whole tree below it
    // The off-screen surface: a 32-bit DIB section the box is rendered into and pushed from.
    HDC surfaceDc_ = nullptr;        // owned
    HBITMAP surface_ = nullptr;      // owned
    HGDIOBJ surfaceOld_ = nullptr;   // the DC's first bitmap, selected back before deletion
    BOOL mouseOutside_ = TRUE;       // TRUE while no TrackMouseEvent request is pending
    unsigned int buttonSet_;
    int rightId_ = 0;  // dialog result of the right button; 0: no right button
    int leftId_ = 0;   // dialog result of the left button; 0: no left button
    std::wstring text_;
    bool destroying_ = false;  // from WM_DESTROY on: no repaint is queued any more
};
