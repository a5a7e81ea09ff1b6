/*
 * Shows a modal, skinned message box. ShowMessageBox builds a CMessageBox on an empty dialog
 * template, and WM_INITDIALOG turns that window into a fixed-size, layered, rounded box with an
 * off-screen 32-bit surface and a tree of layer controls. Controls ask for repaints through
 * InvalidateRect, which posts a heap rectangle to the window. Every repaint renders the whole tree
 * into the surface (Render) and hands it to the system with UpdateLayeredWindow (Push). Mouse
 * messages go to the root view, and each button's control id is also the dialog result that
 * OnCommand ends the box with.
 */
#include "ui/screens/message_box.h"
#include <commctrl.h>
#include "platform/window_messages.h"
#include "ui/toolkit/skin.h"

namespace {

// Read and written only through Interlocked calls, so any thread may switch silent mode; 1 means
// silent.
volatile LONG g_silent = 0;

constexpr COLORREF kWhite = 0xFFFFFF, kGrey = 0xAAAAAA;
constexpr int kCornerDiameter = 12;

// Automatic control ids of the box class: never reset, so each box of a run has its own.
UINT NextAutoId() {
    // Starts at 2000, well away from the dialog results the buttons use as ids (IDOK 1, IDCANCEL
    // 2, IDYES 6, IDNO 7); each box takes two of these ids, one for its background and one for its
    // message.
    static UINT next = 2000;
    return next++;
}

// Texts and dialog results of a box's two button slots; an empty text means the slot has no
// button, and its id is then 0.
struct ButtonLayout {
    const wchar_t* rightText;
    int rightId;
    const wchar_t* leftText;
    int leftId;
};

ButtonLayout ButtonsOf(unsigned int buttonSet) {
    // Only the low four bits choose the set, so icon and other flags ride along: MB_YESNO |
    // MB_ICONQUESTION (0x24) masks to 4 and gives Yes and No.
    switch (buttonSet & 0x0F) {
    case MB_OK: return {L"确定", IDOK, L"", 0};
    case MB_OKCANCEL: return {L"取消", IDCANCEL, L"确定", IDOK};
    case MB_YESNO: return {L"是", IDYES, L"否", IDNO};
    default: return {L"", 0, L"", 0};
    }
}

}  // namespace

// Joins the right then the left text of each set with no separator; empty slots add nothing and
// repeats are kept, so the OK text appears twice.
std::wstring MessageBoxButtonTexts() {
    std::wstring texts;
    for (unsigned int set : {MB_OK, MB_OKCANCEL, MB_YESNO}) {
        const ButtonLayout b = ButtonsOf(set);
        texts += b.rightText;
        texts += b.leftText;
    }
    return texts;
}

// Any nonzero argument is stored as 1.
void SetSilentMode(int silent) { ::InterlockedExchange(&g_silent, silent ? 1 : 0); }

int ShowMessageBox(const wchar_t* text, unsigned int buttonSet) {
    // Compare-exchanging 0 with 0 never changes the flag; it only reads it atomically.
    if (::InterlockedCompareExchange(&g_silent, 0, 0)) return -1;
    CMessageBox box(text, buttonSet);
    // Owned by the calling thread's active window, if there is one; the INT_PTR returned is the
    // value that was passed to EndDialog.
    INT_PTR result = box.DoModal(nullptr, MAKEINTRESOURCEW(kMessageBoxTemplateId), ::GetActiveWindow());
    return static_cast<int>(result);
}

// A NULL text is shown as an empty message; the root view is allocated here and released only in
// the destructor.
CMessageBox::CMessageBox(const wchar_t* text, unsigned int buttonSet)
    : root_(new CLayerControlRootView), buttonSet_(buttonSet), text_(text ? text : L"") {}

CMessageBox::~CMessageBox() {
    // The tree is torn down before the surface, and the old bitmap is selected back so the DIB
    // section is no longer in a DC when it is deleted.
    root_->OnDestroy();
    root_->Release();
    if (surfaceDc_) {
        ::SelectObject(surfaceDc_, surfaceOld_);
        ::DeleteDC(surfaceDc_);
    }
    if (surface_) ::DeleteObject(surface_);
}

void CMessageBox::InvalidateRect(RECT* rect, BOOL) {
    // Takes ownership of the heap rectangle. It travels in the posted message and is deleted by
    // that message's handler, or here when the window is gone, is being destroyed, or the post
    // fails. A NULL rectangle is allowed, since delete ignores it.
    if (destroying_ || !hwnd() || !::PostMessageW(hwnd(), WM_LAYER_INVALIDATE, 0, reinterpret_cast<LPARAM>(rect)))
        delete rect;
}

bool CMessageBox::ProcessWindowMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    result = 0;
    switch (msg) {
    case WM_INITDIALOG:
        OnInitDialog();
        result = TRUE;  // the system sets the default focus
        return true;
    case WM_SIZE: {
        RECT r;
        ::GetWindowRect(hwnd(), &r);
        ::OffsetRect(&r, -r.left, -r.top);
        // From here on the region belongs to the system.
        ::SetWindowRgn(hwnd(), ::CreateRoundRectRgn(0, 0, r.right, r.bottom, kCornerDiameter, kCornerDiameter), FALSE);
        return true;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        ::BeginPaint(hwnd(), &ps);
        // BeginPaint validates the update region so WM_PAINT stops coming; the picture itself
        // reaches the screen through the layered-window update, not through the paint DC.
        Render();
        Push();
        ::EndPaint(hwnd(), &ps);
        return true;
    }
    case WM_LAYER_INVALIDATE: {
        // The whole box is small: it is rendered whole whatever part asked.
        delete reinterpret_cast<RECT*>(lp);
        Render();
        Push();
        return true;
    }
    case WM_CLOSE:
        // A WM_CLOSE ends the box with IDCLOSE, a value no button carries.
        EndDialog(IDCLOSE);
        return true;
    case WM_DESTROY: {
        // The rectangles of repaints still queued would be dropped with the window's messages.
        destroying_ = true;
        MSG queued;
        while (::PeekMessageW(&queued, hwnd(), WM_LAYER_INVALIDATE, WM_LAYER_INVALIDATE, PM_REMOVE | PM_NOYIELD))
            delete reinterpret_cast<RECT*>(queued.lParam);
        // Reported as unhandled, so the dialog base still processes WM_DESTROY.
        return false;
    }
    case WM_NCHITTEST:
        result = OnNcHitTest(lp);
        return true;
    case WM_COMMAND:
        return OnCommand(wp);
    case WM_MOUSEMOVE:
        root_->OnMouseMove(static_cast<UINT>(wp), VELA_GET_X_LPARAM(lp), VELA_GET_Y_LPARAM(lp));
        // Tracking is requested once per entry: the flag stays FALSE until WM_MOUSELEAVE ends the
        // request. WM_MOUSEHOVER, sent after the default hover time, is what tells the root view
        // the pointer entered.
        if (mouseOutside_) {
            TRACKMOUSEEVENT tme{};
            tme.cbSize = sizeof(tme);
            tme.dwFlags = TME_HOVER | TME_LEAVE;
            tme.hwndTrack = hwnd();
            tme.dwHoverTime = HOVER_DEFAULT;
            ::_TrackMouseEvent(&tme);
            mouseOutside_ = FALSE;
        }
        return true;
    case WM_LBUTTONDOWN: {
        // Capture makes the matching button-up reach this window even when the mouse is released
        // outside it; the up handler forwards first and releases the capture after.
        BOOL handled = TRUE;
        ::SetCapture(hwnd());
        root_->OnLButtonDown(static_cast<UINT>(wp), VELA_GET_X_LPARAM(lp), VELA_GET_Y_LPARAM(lp), &handled);
        return true;
    }
    case WM_LBUTTONUP: {
        BOOL handled = TRUE;
        root_->OnLButtonUp(static_cast<UINT>(wp), VELA_GET_X_LPARAM(lp), VELA_GET_Y_LPARAM(lp), &handled);
        ::ReleaseCapture();
        return true;
    }
    case WM_MOUSEHOVER:
        root_->OnMouseEnter(static_cast<UINT>(wp), VELA_GET_X_LPARAM(lp), VELA_GET_Y_LPARAM(lp));
        return true;
    case WM_MOUSELEAVE:
        // The flag keeps a repeated WM_MOUSELEAVE from reaching the root view twice.
        if (!mouseOutside_) {
            root_->OnMouseLeave();
            mouseOutside_ = TRUE;
        }
        return true;
    default:
        return false;
    }
}

void CMessageBox::OnInitDialog() {
    // No taskbar button; layered, so the box is shown from its own surface with per-pixel alpha.
    LONG ex = ::GetWindowLongW(hwnd(), GWL_EXSTYLE);
    // The style is rewritten only when one of the two bits is missing.
    if ((ex & (WS_EX_TOOLWINDOW | WS_EX_LAYERED)) != (WS_EX_TOOLWINDOW | WS_EX_LAYERED))
        ::SetWindowLongW(hwnd(), GWL_EXSTYLE, ex | WS_EX_TOOLWINDOW | WS_EX_LAYERED);
    ::SetWindowPos(hwnd(), nullptr, 0, 0, kWidth, kHeight, SWP_NOZORDER | SWP_NOMOVE);

    HDC windowDc = ::GetDC(hwnd());
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = kWidth;
    // A positive height gives a bottom-up DIB. At 32 bits a row is 381 × 4 = 1524 bytes, so Render
    // clears 1524 × 183 = 278,892 bytes.
    bi.bmiHeader.biHeight = kHeight;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    surfaceDc_ = ::CreateCompatibleDC(windowDc);
    surface_ = ::CreateDIBSection(windowDc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    // If either object failed, nothing is selected and Render and Push return at once, so the box
    // draws nothing; the destructor still frees whichever object was created.
    if (surfaceDc_ && surface_) {
        surfaceOld_ = ::SelectObject(surfaceDc_, surface_);
        ::SetViewportOrgEx(surfaceDc_, 0, 0, nullptr);
    }
    ::ReleaseDC(hwnd(), windowDc);

    // The message drawn in the box is also its window text, for what reads windows (screen
    // readers, automation); the box has no caption that would show it.
    ::SetWindowTextW(hwnd(), text_.c_str());
    // Centred only after SetWindowPos has given the box its final size.
    CenterBox();
    RECT client{0, 0, kWidth, kHeight};
    // The root view must exist before CreateControls adds controls to it; it covers the whole
    // client area.
    root_->Create(hwnd(), this, static_cast<UINT>(-1), client, 0);
    CreateControls();
    // Posts a NULL rectangle, so the first render comes from the message queue once the dialog's
    // loop runs.
    InvalidateRect(nullptr, TRUE);
}

void CMessageBox::CenterBox() {
    // Over a visible owner, otherwise in the middle of its monitor's work area.
    HWND owner = ::GetWindow(hwnd(), GW_OWNER);
    RECT around{};
    // Short-circuits: `around` is filled only when the owner exists, is visible and is not
    // minimised.
    bool overOwner = owner && ::IsWindowVisible(owner) && !::IsIconic(owner) && ::GetWindowRect(owner, &around);
    platform::CentreInWorkArea(hwnd(), owner, overOwner ? &around : nullptr);
}

void CMessageBox::CreateControls() {
    CSkinResourceManager* skin = GetSkin();
    HWND h = hwnd();

    auto* background = new CLayerImageCtrl;
    background->Create(h, this, NextAutoId(), 0, 0, kWidth, kHeight, 0);
    background->SetImage(skin->GetImage(244), FALSE);
    background->SetModeCenter();
    root_->AddControl(background);

    auto* message = new CLayerLabelCtrl;
    message->Create(h, this, NextAutoId(), 95, 42, 254, 50, 0);
    message->SetTextColor(kWhite, FALSE);
    message->SetFont(skin->GetFont(kFont18));
    message->SetTextFormat(0);
    message->SetText(text_.c_str(), FALSE);
    root_->AddControl(message);

    const ButtonLayout layout = ButtonsOf(buttonSet_);
    auto button = [&](int id, int x, int image, COLORREF color, const wchar_t* text) {
        auto* b = new CLayerButtonCtrl;
        // The button's control id is its dialog result, so a click's WM_COMMAND brings OnCommand
        // the value EndDialog receives. Both buttons are 118 × 33 at y 126, the right one at x 225
        // and the left one at x 38.
        b->Create(h, this, static_cast<UINT>(id), x, 126, 118, 33, 0);
        b->SetImage(skin->GetImage(image));
        b->SetTextColor(color, FALSE);
        b->SetFont(skin->GetFont(kFont14));
        b->SetText(text, FALSE);
        root_->AddControl(b);
        return b;
    };
    // A slot with empty text creates no button and leaves its id at 0, which OnCommand treats as
    // absent; an MB_OK box has only a right OK button.
    if (layout.rightText[0]) {
        rightId_ = layout.rightId;
        button(rightId_, 225, 237, kWhite, layout.rightText);
    }
    if (layout.leftText[0]) {
        leftId_ = layout.leftId;
        button(leftId_, 38, 241, kGrey, layout.leftText);
    }
}

void CMessageBox::Render() {
    if (!surfaceDc_ || !surface_) return;
    RECT client{0, 0, kWidth, kHeight};
    // Cleared to transparent: every control blends onto what is below it.
    BITMAP bm{};
    ::GetObjectW(surface_, sizeof(bm), &bm);
    // All-zero bytes make every pixel, alpha included, fully transparent before the tree paints.
    if (bm.bmBits) ZeroMemory(bm.bmBits, static_cast<size_t>(bm.bmWidthBytes) * bm.bmHeight);
    // The clip is saved and restored so it does not stay on the surface DC between renders.
    int saved = ::SaveDC(surfaceDc_);
    ::IntersectClipRect(surfaceDc_, client.left, client.top, client.right, client.bottom);
    root_->Paint(surfaceDc_);
    ::RestoreDC(surfaceDc_, saved);
}

void CMessageBox::Push() {
    if (!surfaceDc_ || !hwnd()) return;
    RECT wr;
    ::GetWindowRect(hwnd(), &wr);
    // The surface is pushed at the window's current screen position.
    POINT dst{wr.left, wr.top}, src{0, 0};
    SIZE size{kWidth, kHeight};
    // AC_SRC_ALPHA with a constant alpha of 255 lets the surface's own per-pixel alpha decide what
    // shows.
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    HDC screen = ::GetDC(nullptr);
    ::UpdateLayeredWindow(hwnd(), screen, &dst, &size, surfaceDc_, &src, 0, &blend, ULW_ALPHA);
    ::ReleaseDC(nullptr, screen);
}

LRESULT CMessageBox::OnNcHitTest(LPARAM lp) {
    // lParam holds screen coordinates, while the controls are laid out in client coordinates,
    // hence the conversion.
    POINT pt{VELA_GET_X_LPARAM(lp), VELA_GET_Y_LPARAM(lp)};
    ::ScreenToClient(hwnd(), &pt);
    ILayerControl* c = root_->ControlFromPoint(pt.x, pt.y);
    // The box is dragged by its background and its message; only the buttons are clicked.
    return c && !c->IsPassThrough() ? HTCLIENT : HTCAPTION;
}

bool CMessageBox::OnCommand(WPARAM wp) {
    // Button clicks and the dialog manager's Enter (IDOK) and Escape (IDCANCEL) arrive alike:
    // they end the box only when one of its buttons carries that id.
    const int id = LOWORD(wp);
    // Ids below 1 mean no button, so an id of 0 ends nothing. Example: in an MB_OK box, Escape
    // sends IDCANCEL, which matches neither id, so the box stays open.
    if (leftId_ >= 1 && id == leftId_) {
        EndDialog(id);
        return true;
    }
    if (rightId_ >= 1 && id == rightId_) {
        EndDialog(id);
        return true;
    }
    return false;
}
