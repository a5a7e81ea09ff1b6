#include "ui/screens/main_window.h"
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>
#include "base/instance_mutex.h"
#include "base/log.h"
#include "base/product_keys.h"
#include "platform/registry.h"
#include "report/remote_config.h"
#include "ui/screens/message_box.h"
#include "ui/screens/screen_log.h"

namespace {

constexpr COLORREF kWhite = 0xFFFFFF;

// The pages' fixed texts.
constexpr wchar_t kStartText[] = L"立即卸载";
constexpr wchar_t kKeepDataText[] = L"保留壁纸数据";
constexpr wchar_t kRemovingText[] = L"正在卸载.. ";
constexpr wchar_t kGoodbyeText[] = L"期待下次再会~";
constexpr wchar_t kFinishText[] = L"卸载完成";
// What the percentage can show.
constexpr wchar_t kPercentChars[] = L"0123456789%";

// Controls without a fixed id take the next value; the counter belongs to the window class and
// is never reset.
UINT NextAutoId() {
    static UINT next = 2000;
    return next++;
}

}  // namespace

std::wstring ScreenTexts() {
    return std::wstring(kStartText) + kKeepDataText + kRemovingText + kGoodbyeText + kFinishText + kPercentChars +
           MessageBoxButtonTexts();
}

void CQuestionWnd::ShowWnd() {
    ::PostMessageW(notify_, WM_SCREEN_DECISION, 3, 1);
}

CMainWnd::CMainWnd(IUninstallTask* task, bool silent, const RunContext& run, bool (*removalRunning)())
    : task_(task), silent_(silent), removalRunning_(removalRunning), progress_(task, run) {}

CMainWnd::~CMainWnd() {
    question_.DestroyWnd();
    progress_.DestroyWnd();
}

HWND CMainWnd::CreateMain() {
    // No caption and not visible: OnInitLayer sizes, places and (interactive runs) shows it.
    return Create(nullptr, nullptr, WS_POPUP, WS_EX_LAYERED);
}

void CMainWnd::OnInitLayer() {
    std::vector<int32_t> kinds;
    UninstallFeedbackConfig::Instance()->GetFeedback(kinds);
    width_ = kWidth;
    height_ = kHeight;
    ::SetWindowPos(hwnd(), nullptr, 0, 0, width_, height_, SWP_NOREDRAW | SWP_NOZORDER | SWP_NOMOVE);
    BuildControls();
    CenterOnWorkArea();

    question_.SetNotifyWnd(hwnd());
    progress_.SetNotifyWnd(hwnd());
    if (silent_) {
        question_.SetPosWnd(hwnd());
        question_.ShowWnd();
    } else {
        ::ShowWindow(hwnd(), SW_SHOWNORMAL);
    }
    ReadChannel();
}

void CMainWnd::BuildControls() {
    CSkinResourceManager* skin = GetSkin();
    HWND h = hwnd();
    auto add = [](CLayerControlGroup* parent, ILayerControl* c) {
        parent->AddControl(c);
        return c;
    };
    auto group = [&]() {
        auto* g = new CLayerControlGroup;
        g->Create(h, this, NextAutoId(), 0, 0, kWidth, kHeight);
        return g;
    };
    auto label = [&](CLayerControlGroup* parent, int x, int y, int cx, int cy, int font, LPCWSTR text) {
        auto* l = new CLayerLabelCtrl;
        l->Create(h, this, NextAutoId(), x, y, cx, cy);
        l->SetTextFormat(0);
        l->SetFont(skin->GetFont(font));
        l->SetTextColor(kWhite, FALSE);
        l->SetText(text, FALSE);
        add(parent, l);
        return l;
    };
    auto button = [&](CLayerControlGroup* parent, UINT id, int x, int y, int cx, int cy, int image, int font,
                      LPCWSTR text) {
        auto* b = new CLayerButtonCtrl;
        b->Create(h, this, id, x, y, cx, cy);
        b->SetImage(skin->GetImage(image));
        if (text) {
            b->SetFont(skin->GetFont(font));
            b->SetTextColor(kWhite, FALSE);
            b->SetText(text, FALSE);
        }
        add(parent, b);
        return b;
    };
    auto animation = [&](CLayerControlGroup* parent, int x, int y, int size, int strip, UINT ms, BOOL loop,
                         int still) {
        auto* a = new CLayerAnimateCtrl;
        a->Create(h, this, NextAutoId(), x, y, size, size);
        a->SetAnimation(skin->GetImage(strip), ms, loop);
        if (still) a->SetStillImage(skin->GetImage(still));
        add(parent, a);
        return a;
    };

    auto* background = new CLayerImageCtrl;
    background->Create(h, this, NextAutoId(), 0, 0, kWidth, kHeight);
    background->SetImage(skin->GetImage(305), FALSE);
    background->SetModeCenter();
    root_->AddControl(background);

    pageA_ = group();
    startAnimation_ = animation(pageA_, 166, 141, 110, 267, 50, FALSE, 268);
    startAnimation_->Play();
    button(pageA_, kStartId, 141, 333, 157, 45, 237, kFont22, kStartText);
    keepData_ = new CLayerCheckboxCtrl;
    keepData_->Create(h, this, NextAutoId(), 47, 433, 120, 16);
    keepData_->SetImage(skin->GetImage(262));
    keepData_->SetFont(skin->GetFont(kFont12));
    keepData_->SetTextColor(kWhite, FALSE);
    keepData_->SetText(kKeepDataText, FALSE);
    keepData_->SetCheck(TRUE, FALSE);
    add(pageA_, keepData_);
    root_->AddControl(pageA_);

    pageB_ = group();
    progressBar_ = new InstallProgressBar;
    progressBar_->Create(h, this, NextAutoId(), 50, 358, 308, 6);
    progressBar_->SetRange(100, FALSE);
    progressBar_->SetPos(0, FALSE);
    // No bar image or colour: the bar is the control's own red gradient.
    progressBar_->SetBkImage(skin->GetImage(247), 3, 3);
    add(pageB_, progressBar_);
    percent_ = label(pageB_, 370, 351, 50, 22, kFont14, L"0%");
    removalAnimation_ = animation(pageB_, 144, 120, 154, 263, 40, TRUE, 0);
    label(pageB_, 50, 379, 250, 20, kFont14, kRemovingText);
    root_->AddControl(pageB_);

    pageC_ = group();
    finishedAnimation_ = animation(pageC_, 172, 130, 110, 265, 50, FALSE, 266);
    label(pageC_, 177, 301, 150, 22, kFont16, kGoodbyeText);
    button(pageC_, kFinishId, 151, 354, 157, 45, 237, kFont22, kFinishText);
    root_->AddControl(pageC_);

    // Outside the pages: visible on all three.
    button(root_, kCloseId, 378, 36, 21, 18, 301, 0, nullptr);
    button(root_, kMinimizeId, 338, 36, 21, 18, 302, 0, nullptr);

    ShowPage(Page::A);
    removalAnimation_->Stop();
}

void CMainWnd::ShowPage(Page page) {
    pageA_->SetVisible(page == Page::A, TRUE);
    pageB_->SetVisible(page == Page::B, TRUE);
    pageC_->SetVisible(page == Page::C, TRUE);
    // The animation strips are megabytes each: only the shown page keeps its pictures decoded.
    struct Owned { Page page; CLayerAnimateCtrl* animation; };
    for (const Owned& o : {Owned{Page::A, startAnimation_}, Owned{Page::B, removalAnimation_},
                           Owned{Page::C, finishedAnimation_}})
        if (o.page != page && o.animation) o.animation->PurgeImages();
}

void CMainWnd::CenterOnWorkArea() { platform::CentreInWorkArea(hwnd(), nullptr, nullptr); }

void CMainWnd::ReadChannel() {
    std::wstring channel;
    if (!platform::RegReadText(HKEY_CURRENT_USER, product_keys::kMakerUserKey, L"pid", platform::kSharedKey, 130,
                               channel))
        return;
    size_t first = channel.find_first_not_of(L" \t\r\n");
    size_t last = channel.find_last_not_of(L" \t\r\n");
    channel = first == std::wstring::npos ? std::wstring() : channel.substr(first, last - first + 1);
    for (wchar_t& c : channel) c = static_cast<wchar_t>(std::towlower(c));
    if (channel.find(L"zhushou") != std::wstring::npos) CUninstallConfig::Instance()->Request();
}

void CMainWnd::OnStart(UINT, int, HWND) {
    // Only from page A: a second click, or a start command after the end, starts nothing and
    // must not leave the window waiting for an end that already came.
    if (state_ != State::kStartPage) return;
    state_ = State::kRemoving;
    SetTimer(kEndPollTimer, kEndPollMs);
    ShowPage(Page::B);
    removalAnimation_->Play();
    progress_.SetPosWnd(question_.hwnd());
    task_->SetRemoveUserData(keepData_->GetCheck() ? 0 : 1);
    progress_.ShowWnd();
}

LRESULT CMainWnd::OnCloseMessage(UINT, WPARAM, LPARAM) {
    Close();
    return 0;
}

LRESULT CMainWnd::OnSysCommand(UINT, WPARAM wp, LPARAM) {
    // Restored from the taskbar: render everything again from the cached background.
    if ((wp & 0xFFF0) == SC_RESTORE) InvalidateRect(nullptr, FALSE);
    SetMsgHandled(FALSE);
    return 0;
}

LRESULT CMainWnd::OnSizeMessage(UINT, WPARAM wp, LPARAM) {
    // Restored by any road, also ShowWindow(SW_RESTORE) from a second instance, which sends no
    // SC_RESTORE: a layered window shown again may come back without its pixels (blank, and
    // under Wine letting clicks fall through), so it is rendered and pushed anew.
    if (wp == SIZE_MINIMIZED) {
        minimized_ = true;
    } else if (minimized_) {
        minimized_ = false;
        InvalidateRect(nullptr, FALSE);
    }
    SetMsgHandled(FALSE);  // the template keeps its control tree's rectangle
    return 0;
}

LRESULT CMainWnd::OnDecision(UINT, WPARAM who, LPARAM start) {
    if (start != 0 && who == 3) {
        if (state_ != State::kStartPage) return 0;
        state_ = State::kRemoving;
        SetTimer(kEndPollTimer, kEndPollMs);
        progress_.SetPosWnd(question_.hwnd());
        progress_.ShowWnd();
        stage_ = 4;
        return 0;
    }
    if (who == 4 && state_ != State::kClosed) state_ = State::kEnded;  // the silent run's end notice
    Close();
    return 0;
}

LRESULT CMainWnd::OnBringToFront(UINT, WPARAM, LPARAM) {
    HWND target = stage_ == 4 ? progress_.hwnd() : hwnd();
    if (!target) return 0;
    if (::IsIconic(target)) ::ShowWindow(target, SW_RESTORE);
    if (!::IsWindowVisible(target)) {
        ::ShowWindow(target, SW_SHOW);
        if (target == hwnd()) InvalidateRect(nullptr, FALSE);  // a silent run's first frame
    }
    ::SetForegroundWindow(target);
    return 0;
}

LRESULT CMainWnd::OnProgressMessage(UINT, WPARAM percent, LPARAM) {
    const unsigned value = static_cast<unsigned>(percent) < 99 ? static_cast<unsigned>(percent) : 99;
    progressBar_->SetPos(value, TRUE);
    wchar_t text[16];
    _snwprintf(text, 15, L"%d%%", static_cast<int>(value));
    text[15] = 0;
    percent_->SetText(text, TRUE);
    return 0;
}

LRESULT CMainWnd::OnEndedMessage(UINT, WPARAM, LPARAM) {
    if (state_ == State::kClosed) return 0;
    const bool closeNow = state_ == State::kHiddenUntilEnd;
    state_ = State::kEnded;
    removalAnimation_->Stop();
    ShowPage(Page::C);
    finishedAnimation_->Play();
    // Posted: the worker waits for this hand-over to return before it takes its last step.
    if (closeNow) ::PostMessageW(hwnd(), WM_CLOSE, 0, 0);
    return 0;
}

void CMainWnd::OnLayerTimer(UINT id) {
    if (id != kEndPollTimer) return;
    // Waiting for the end: hidden by a close, or a silent run, which nobody else would close.
    const bool waiting = state_ == State::kHiddenUntilEnd || (silent_ && state_ == State::kRemoving);
    if (!waiting) {
        if (state_ != State::kRemoving) KillTimer(kEndPollTimer);
        return;
    }
    // The end notice may never come (no UI-thread hand-over, a worker that never started):
    // once the worker is idle and no end was reported there is nothing left to wait for. An end
    // that was reported has its close on the way.
    if (removalRunning_() || progress_.EndReported()) return;
    ScreenLog(task_, L"removal ended without its end notice, closing");
    Close();
}

void CMainWnd::Close() {
    if (state_ == State::kClosed) return;  // the close sequence runs once, whichever path asks for it
    if ((state_ == State::kRemoving || state_ == State::kHiddenUntilEnd) && removalRunning_()) {
        // Stopping now would leave the product half removed: the uninstall entry gone, the
        // reboot plan not yet written. Hide, and close once the removal has ended.
        ::ShowWindow(hwnd(), SW_HIDE);
        if (state_ == State::kRemoving) {
            ScreenLog(task_, L"close asked during removal, closing when it ends");
            state_ = State::kHiddenUntilEnd;
        }
        return;
    }
    state_ = State::kClosed;
    KillTimer(kEndPollTimer);
    ::ShowWindow(hwnd(), SW_HIDE);
    CUninstallConfig::Instance()->Cancel();
    CInstanceMutex::Get().Release();
    ScreenLog(task_, L"CMainWnd::OnClose");
    progress_.WaitForEnd();
    ScreenLog(task_, L"CMainWnd::OnClose finish");
    task_->DetachCallback();
    DestroyWindow();
    ::PostQuitMessage(0);
}

void WakeRunningInstance() {
    if (HWND other = ::FindWindowExW(nullptr, nullptr, kMainWindowClass, nullptr))
        ::PostMessageW(other, WM_BRING_TO_FRONT, 0, 0);
}

