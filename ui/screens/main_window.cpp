#include "ui/screens/main_window.h"
#include <commctrl.h>
#include <shlwapi.h>
#include <cstdarg>
#include <cwchar>
#include <cwctype>
#include <vector>
#include "base/instance_mutex.h"
#include "base/log.h"
#include "base/messages.h"
#include "platform/registry.h"
#include "report/remote_config.h"

namespace {

enum ControlId { kStartId = 1001, kKeepDataId, kFinishId };
constexpr wchar_t kTitle[] = L"Vela动态壁纸";

// The plain window's text face: a Chinese UI face, chosen by character set where it is missing.
HFONT UiFont() {
    static HFONT font = ::CreateFontW(-14, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, GB2312_CHARSET, OUT_DEFAULT_PRECIS,
                                      CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Microsoft YaHei");
    return font ? font : static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
}

HWND MakeControl(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y,
                 int w, int h, int id) {
    HWND c = ::CreateWindowExW(0, cls, text, WS_CHILD | style, x, y, w, h, parent,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                               ::GetModuleHandleW(nullptr), nullptr);
    ::SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(UiFont()), FALSE);
    return c;
}

}  // namespace

void CQuestionWnd::ShowWnd() {
    ::PostMessageW(notify_, WM_SCREEN_DECISION, 3, 1);
}

CMainWnd::CMainWnd(IUninstallTask* task, bool silent) : task_(task), silent_(silent), progress_(task) {}

CMainWnd::~CMainWnd() {
    question_.DestroyWnd();
    progress_.DestroyWnd();
}

void CMainWnd::LogF(const wchar_t* format, ...) {
    std::wstring text;
    va_list args;
    va_start(args, format);
    bool ok = FormatLogText(text, format, args);
    va_end(args);
    if (ok) task_->Log(text.c_str());
}

HWND CMainWnd::CreateMain() {
    // A silent run's window is never shown. The interactive window is a plain captioned window
    // until the skinned one replaces it.
    if (silent_) return Create(kMainWindowClass, nullptr, kTitle, WS_POPUP, WS_EX_LAYERED);
    return Create(kMainWindowClass, nullptr, kTitle, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0);
}

bool CMainWnd::ProcessWindowMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    result = 0;
    switch (msg) {
    case WM_CREATE:
        OnCreate();
        return true;
    case WM_COMMAND:
        if (LOWORD(wp) == kStartId) {
            StartRemoval();
            return true;
        }
        if (LOWORD(wp) == kFinishId) {
            Close();
            return true;
        }
        return false;
    case WM_CLOSE:
        Close();
        return true;
    case WM_SCREEN_DECISION:
        OnDecision(wp, lp);
        return true;
    case WM_BRING_TO_FRONT:
        BringToFront();
        return true;
    case WM_UNINSTALL_PROGRESS:
        OnProgressMessage(wp);
        return true;
    case WM_UNINSTALL_ENDED:
        removing_ = false;
        ShowPage(3);
        // Posted: the worker waits for this hand-over to return before it takes its last step.
        if (closeWhenDone_) ::PostMessageW(hwnd(), WM_CLOSE, 0, 0);
        return true;
    default:
        return false;
    }
}

void CMainWnd::OnCreate() {
    std::vector<int32_t> kinds;
    UninstallFeedbackConfig::Instance()->GetFeedback(kinds);
    ::SetWindowPos(hwnd(), nullptr, 0, 0, kWidth, kHeight, SWP_NOREDRAW | SWP_NOZORDER | SWP_NOMOVE);
    if (!silent_) BuildPages();

    RECT work{}, r{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    ::GetWindowRect(hwnd(), &r);
    ::SetWindowPos(hwnd(), nullptr, work.left + ((work.right - work.left) - (r.right - r.left)) / 2,
                   work.top + ((work.bottom - work.top) - (r.bottom - r.top)) / 2, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOREDRAW);

    question_.SetNotifyWnd(hwnd());
    progress_.SetNotifyWnd(hwnd());
    if (silent_) {
        question_.SetPosWnd(hwnd());
        question_.ShowWnd();
    } else {
        ::ShowWindow(hwnd(), SW_SHOWNORMAL);
    }

    std::wstring channel;
    if (platform::RegReadText(HKEY_CURRENT_USER, L"Software\\ZadeViviZoraz", L"pid", platform::kSharedKey, 130,
                              channel)) {
        for (wchar_t& c : channel) c = static_cast<wchar_t>(std::towlower(c));
        if (channel.find(L"zhushou") != std::wstring::npos) CUninstallConfig::Instance()->Request();
    }
}

void CMainWnd::BuildPages() {
    HWND h = hwnd();
    startButton_ = MakeControl(h, L"BUTTON", L"立即卸载", BS_DEFPUSHBUTTON | WS_TABSTOP, 135, 330, 180, 44, kStartId);
    keepData_ = MakeControl(h, L"BUTTON", L"保留壁纸数据", BS_AUTOCHECKBOX | WS_TABSTOP, 160, 390, 160, 24, kKeepDataId);
    ::SendMessageW(keepData_, BM_SETCHECK, BST_CHECKED, 0);
    working_ = MakeControl(h, L"STATIC", L"正在卸载.. ", SS_LEFT, 40, 330, 200, 22, 0);
    progressBar_ = MakeControl(h, PROGRESS_CLASSW, L"", 0, 40, 360, 330, 16, 0);
    ::SendMessageW(progressBar_, PBM_SETRANGE32, 0, 100);
    percent_ = MakeControl(h, L"STATIC", L"0%", SS_RIGHT, 375, 358, 40, 20, 0);
    farewell_ = MakeControl(h, L"STATIC", L"期待下次再会~", SS_CENTER, 40, 300, 370, 24, 0);
    finishButton_ = MakeControl(h, L"BUTTON", L"卸载完成", BS_DEFPUSHBUTTON | WS_TABSTOP, 135, 340, 180, 44, kFinishId);
    ShowPage(1);
}

void CMainWnd::ShowPage(int page) {
    auto show = [](HWND c, bool visible) { if (c) ::ShowWindow(c, visible ? SW_SHOW : SW_HIDE); };
    show(startButton_, page == 1);
    show(keepData_, page == 1);
    show(working_, page == 2);
    show(progressBar_, page == 2);
    show(percent_, page == 2);
    show(farewell_, page == 3);
    show(finishButton_, page == 3);
}

void CMainWnd::StartRemoval() {
    removing_ = true;
    ShowPage(2);
    progress_.SetPosWnd(question_.hwnd());
    bool keep = keepData_ && ::SendMessageW(keepData_, BM_GETCHECK, 0, 0) == BST_CHECKED;
    task_->SetRemoveUserData(keep ? 0 : 1);
    progress_.ShowWnd();
}

void CMainWnd::OnDecision(WPARAM who, LPARAM start) {
    if (start != 0 && who == 3) {
        removing_ = true;
        progress_.SetPosWnd(question_.hwnd());
        progress_.ShowWnd();
        stage_ = 4;
        return;
    }
    if (who == 4) removing_ = false;  // the silent run's end notice
    Close();
}

void CMainWnd::OnProgressMessage(WPARAM percent) {
    unsigned value = static_cast<unsigned>(percent) < 99 ? static_cast<unsigned>(percent) : 99;
    if (progressBar_) ::SendMessageW(progressBar_, PBM_SETPOS, value, 0);
    if (percent_) {
        wchar_t text[16];
        _snwprintf(text, 15, L"%d%%", static_cast<int>(value));
        text[15] = 0;
        ::SetWindowTextW(percent_, text);
    }
}

void CMainWnd::BringToFront() {
    HWND target = stage_ == 4 ? progress_.hwnd() : hwnd();
    if (!target) return;
    if (::IsIconic(target)) ::ShowWindow(target, SW_RESTORE);
    if (!::IsWindowVisible(target)) ::ShowWindow(target, SW_SHOW);
    ::SetForegroundWindow(target);
}

void CMainWnd::Close() {
    if (closing_) return;  // the close sequence runs once, whichever path asks for it
    if (removing_) {
        // Stopping now would leave the product half removed: the uninstall entry gone, the
        // reboot plan not yet written. Hide, and close once the removal has ended.
        ::ShowWindow(hwnd(), SW_HIDE);
        if (!closeWhenDone_) LogF(L"close asked during removal, closing when it ends");
        closeWhenDone_ = true;
        return;
    }
    closing_ = true;
    ::ShowWindow(hwnd(), SW_HIDE);
    CUninstallConfig::Instance()->Cancel();
    CInstanceMutex::Get().Release();
    LogF(L"CMainWnd::OnClose");
    progress_.WaitForEnd();
    LogF(L"CMainWnd::OnClose finish");
    task_->DetachCallback();
    DestroyWindow();
    ::PostQuitMessage(0);
}
