// A layered window that shows every kind of control on the product's skin: the background with
// its shadow, labels in the default face (Chinese text), buttons, a checkbox, an image, the three
// animations and a progress bar. scripts/screenshot.sh photographs it under Xvfb.
//   skin_gallery.exe [/seconds=N]   closes itself after N seconds (default 8), or on its close box
#include <windows.h>
#include <cwchar>
#include <string>
#include "platform/window.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/layer_window.h"
#include "ui/toolkit/skin.h"

namespace {

// Ids count up from 10, so kCloseId is 11 and kVersionId is 24. Only kCloseId, kCancelId and
// kMinimiseId are routed by the message map; the other ids only identify their controls.
enum : UINT {
    kTitleId = 10, kCloseId, kMinimiseId, kStartAnimId, kRemovalAnimId, kDoneAnimId, kHeadlineId, kSubId,
    kProgressId, kPercentId, kMarkId, kKeepDataId, kUninstallId, kCancelId, kVersionId,
};
// Checked in OnLayerTimer, and set only when seconds_ is nonzero.
constexpr UINT kQuitTimer = 900;
// The texts the gallery draws; the default face is chosen to have their glyphs.
constexpr wchar_t kTitleText[] = L"Vela动态壁纸 卸载";
constexpr wchar_t kHeadlineText[] = L"确定要卸载 Vela 动态壁纸吗？";
constexpr wchar_t kSubText[] = L"卸载后，桌面将不再显示精美的动态壁纸";
constexpr wchar_t kPercentText[] = L"60%";
constexpr wchar_t kKeepDataText[] = L"保留壁纸数据";
constexpr wchar_t kUninstallText[] = L"立即卸载";
constexpr wchar_t kVersionText[] = L"版本 1.2.1";
constexpr wchar_t kCancelText[] = L"取消";
constexpr COLORREF kInk = RGB(0xFF, 0xFF, 0xFF), kInkSoft = RGB(0xB4, 0xBC, 0xD0), kAccent = RGB(0x4F, 0x7C, 0xFF);

class CGalleryWnd : public CLayerWindowBase<CGalleryWnd> {
public:
    explicit CGalleryWnd(UINT seconds) : seconds_(seconds) {}
    static LPCWSTR GetWndClassName() { return L"VelaSkinGallery"; }

    VELA_BEGIN_MSG_MAP(CGalleryWnd)
        VELA_COMMAND_ID_HANDLER(kCloseId, OnClose)
        VELA_COMMAND_ID_HANDLER(kCancelId, OnClose)
        VELA_COMMAND_ID_HANDLER(kMinimiseId, OnMinimise)
        VELA_CHAIN_MSG_MAP(CLayerWindowBase<CGalleryWnd>)
    VELA_END_MSG_MAP()

protected:
    void OnInitLayer() override {
        CSkinResourceManager* skin = GetSkin();
        HWND h = hwnd();
        // The lambda captures the local skin and h by reference, so it can only be used inside
        // OnInitLayer. Each control goes into root_ through AddControl, and the pointer is
        // returned so callers can set more on it.
        auto label = [&](UINT id, int x, int y, int cx, int cy, LPCWSTR text, int font, COLORREF color, DWORD format) {
            auto* c = new CLayerLabelCtrl;
            c->Create(h, this, id, x, y, cx, cy);
            c->SetFont(skin->GetFont(font));
            c->SetTextColor(color, FALSE);
            c->SetTextFormat(format);
            c->SetText(text, FALSE);
            root_->AddControl(c);
            return c;
        };
        // Makes a square control of size by size and starts it playing at once with the loop flag
        // TRUE. Unlike the main window's pages, all three animations run at the same time here.
        auto animation = [&](UINT id, int x, int y, int image, int size, UINT ms) {
            auto* a = new CLayerAnimateCtrl;
            a->Create(h, this, id, x, y, size, size);
            a->SetAnimation(skin->GetImage(image), ms, TRUE);
            root_->AddControl(a);
            a->Play();
        };
        // Title-bar boxes pass empty text and colour 0, so only their image shows. Every button
        // gets the hand cursor.
        auto button = [&](UINT id, int x, int y, int cx, int cy, int image, LPCWSTR text, int font, COLORREF color) {
            auto* b = new CLayerButtonCtrl;
            b->Create(h, this, id, x, y, cx, cy);
            b->SetImage(skin->GetImage(image));
            b->SetFont(skin->GetFont(font));
            b->SetTextColor(color, FALSE);
            b->SetText(text, FALSE);
            b->SetCursor(skin->GetCursor(kCursorHand));
            root_->AddControl(b);
            return b;
        };

        label(kTitleId, 28, 19, 220, 22, kTitleText, kFont14Bold, RGB(255, 255, 255), kTextVCenter | kTextNoWrap);
        // Calls SetToolTip on the pointer the button lambda returns.
        button(kMinimiseId, 386, 21, 21, 18, 302, L"", kFont12, 0)->SetToolTip(L"最小化");
        button(kCloseId, 410, 21, 21, 18, 301, L"", kFont12, 0)->SetToolTip(L"关闭");

        animation(kStartAnimId, 34, 60, 267, 110, 90);
        animation(kRemovalAnimId, 148, 38, 263, 154, 40);
        animation(kDoneAnimId, 306, 60, 265, 110, 120);

        label(kHeadlineId, 12, 200, 426, 30, kHeadlineText, kFont18, kInk, kTextHCenter | kTextVCenter | kTextNoWrap);
        label(kSubId, 12, 232, 426, 20, kSubText, kFont12, kInkSoft,
              kTextHCenter | kTextVCenter | kTextNoWrap);

        // SetBarImage(nullptr, 0, 0) and SetBarColor draw the bar in kAccent. SetPos(60) matches
        // the "60%" label beside it.
        auto* progress = new CLayerProgress;
        progress->Create(h, this, kProgressId, 64, 270, 309, 6);
        progress->SetBkImage(skin->GetImage(247), 3, 306);
        progress->SetBarImage(nullptr, 0, 0);
        progress->SetBarColor(kAccent, FALSE);
        progress->SetPos(60, FALSE);
        root_->AddControl(progress);
        label(kPercentId, 378, 262, 50, 22, kPercentText, kFont12, kInkSoft, kTextVCenter | kTextNoWrap);

        auto* mark = new CLayerImageCtrl;
        mark->Create(h, this, kMarkId, 134, 296, 32, 32);
        mark->SetImage(skin->GetImage(268), FALSE);
        mark->SetModeStretch();
        root_->AddControl(mark);
        auto* keep = new CLayerCheckboxCtrl;
        keep->Create(h, this, kKeepDataId, 176, 302, 160, 20);
        keep->SetImage(skin->GetImage(262));
        keep->SetFont(skin->GetFont(kFont12));
        keep->SetTextColor(kInk, FALSE);
        keep->SetText(kKeepDataText, FALSE);
        keep->SetCheck(TRUE, FALSE);
        root_->AddControl(keep);

        button(kUninstallId, 146, 348, 158, 45, 237, kUninstallText, kFont16, RGB(255, 255, 255));
        label(kVersionId, 30, 442, 160, 24, kVersionText, kFont12, kInkSoft, kTextVCenter | kTextNoWrap);
        button(kCancelId, 307, 438, 119, 33, 241, kCancelText, kFont14, kAccent);

        // With the default of 8 seconds, the timer is 8000 ms. A value of 0, from "/seconds=0" or
        // a switch that does not parse, sets no timer, so only the close box or Cancel ends the
        // run.
        if (seconds_) SetTimer(kQuitTimer, seconds_ * 1000);
    }

    void OnLayerTimer(UINT id) override {
        // Reuses OnClose, so the timed close and the close box take the same path out of the
        // message loop.
        if (id == kQuitTimer) OnClose(0, 0, nullptr);
    }

    // The artwork carries the shadow and the rounded corners; nothing else is drawn under it.
    void DrawBackground(HDC dc, RECT rc) override {
        // If image 305 is not found, nothing is drawn. Otherwise frame 0 is stretched to the
        // client rectangle.
        if (CImage* bg = GetSkin()->GetImage(305)) bg->DrawFrame(dc, 0, 0, rc.right, rc.bottom, 0);
    }

private:
    // PostQuitMessage makes GetMessageW in wWinMain return 0, which ends the loop. wnd is then
    // destroyed when its block ends.
    void OnClose(UINT, int, HWND) {
        DestroyWindow();
        ::PostQuitMessage(0);
    }
    void OnMinimise(UINT, int, HWND) { ::ShowWindow(hwnd(), SW_MINIMIZE); }

    UINT seconds_;
};

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR commandLine, int) {
    UINT seconds = 8;
    // The switch is found anywhere in the command line. s + 9 skips the nine characters of
    // "/seconds=", and _wtoi returns 0 for text that is not a number.
    if (const wchar_t* s = std::wcsstr(commandLine, L"/seconds=")) seconds = static_cast<UINT>(_wtoi(s + 9));

    ::CoInitialize(nullptr);
    // ICC_BAR_CLASSES registers the common bar classes, which include tooltips.
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_BAR_CLASSES};
    ::InitCommonControlsEx(&icc);
    ULONG_PTR gdiplus = 0;
    Gdiplus::GdiplusStartupInput input;
    // GDI+ must be running before the face or the skin's images are loaded.
    if (Gdiplus::GdiplusStartup(&gdiplus, &input, nullptr) != Gdiplus::Ok) return 1;
    // The face is chosen for the concatenation of every text the labels and buttons draw, so that
    // it has glyphs for all of them.
    CDefaultFace::Instance()->Select(std::wstring(kTitleText) + kHeadlineText + kSubText + kPercentText + kKeepDataText +
                                     kUninstallText + kVersionText + kCancelText);
    ResInitializer resources;
    resources.Init();
    {
        // The block ends the window's lifetime before resources.Release and GdiplusShutdown run.
        CGalleryWnd wnd(seconds);
        if (wnd.Create()) {
            // Centres the window on the work area. For a work area of 0,0 to 1920,1040: x = (1920
            // − 450) / 2 = 735 and y = (1040 − 491) / 2 = 274.
            RECT work{};
            ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
            // The same 450 by 491 size as CMainWnd's kWidth and kHeight.
            const int w = 450, h = 491;
            ::SetWindowPos(wnd.hwnd(), nullptr, work.left + (work.right - work.left - w) / 2,
                           work.top + (work.bottom - work.top - h) / 2, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
            // Asks for a full render before ShowWindow makes the window visible.
            wnd.InvalidateRect(nullptr, TRUE);
            ::ShowWindow(wnd.hwnd(), SW_SHOWNORMAL);
            MSG msg;
            // "> 0" stops on WM_QUIT, which returns 0, and on an error, which returns -1.
            while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
        }
    }
    // Teardown runs in the reverse order of startup: resources, then the face, then GDI+, then
    // COM.
    resources.Release();
    CDefaultFace::Instance()->Release();
    Gdiplus::GdiplusShutdown(gdiplus);
    ::CoUninitialize();
    return 0;
}
