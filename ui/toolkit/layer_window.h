// CLayerWindowBase: a layered top-level window whose whole client area is rendered into one
// 32-bit off-screen bitmap (cached background, then the control tree) and shown with
// UpdateLayeredWindow and per-pixel alpha. Controls are windowless (layer_control.h) and reach
// the window through ILayerWindow; the window routes mouse, timer, cursor and tooltip traffic to
// them.
//
// A derived window T writes its own cracked message map and chains this one at its end, so its
// handlers see every message first:
//
//     class CMyWnd : public CLayerWindowBase<CMyWnd> {
//         VELA_BEGIN_MSG_MAP(CMyWnd)
//             VELA_COMMAND_ID_HANDLER(kOkId, OnOk)
//             VELA_CHAIN_MSG_MAP(CLayerWindowBase<CMyWnd>)
//         VELA_END_MSG_MAP()
//         void OnInitLayer() override { /* create controls, GetRootView()->AddControl(...) */ }
//     };
#pragma once
#include <windows.h>
#include <commctrl.h>
#include <map>
#include <string>
#include "platform/window.h"
#include "ui/toolkit/ilayer_window.h"
#include "ui/toolkit/layer_control.h"
#include "platform/window_messages.h"
#include "ui/toolkit/skin.h"

// WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_MINIMIZEBOX, WS_EX_LAYERED.
using CLayerWinTraits = platform::CWinTraits<0x86020000, WS_EX_LAYERED>;

template <class T, class TTraits = CLayerWinTraits>
class CLayerWindowBase : public platform::CWindowBase, public ILayerWindow {
public:
    using Traits = TTraits;

    CLayerWindowBase() : root_(new CLayerControlRootView) {}
    ~CLayerWindowBase() override {
        // Destroyed while this part of the object still stands, so WM_DESTROY finds the tree.
        if (IsWindow()) platform::CWindowBase::DestroyWindow();
        root_->OnDestroy();
        root_->Release();
        if (bkCache_) ::DeleteObject(bkCache_);
        if (canvas_) ::DeleteObject(canvas_);
    }

    static LPCWSTR GetWndClassName() { return L"VelaLayerWindow"; }
    // The class style and background brush the window class is registered with; a derived
    // window hides these to give its own.
    static UINT GetWndClassStyle() { return 0; }
    static HBRUSH GetWndClassBackground() { return reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1); }

    // Creates the window with the traits' styles unless others are given; the derived window
    // sizes and places itself afterwards.
    HWND Create(HWND parent = nullptr, LPCWSTR title = nullptr, DWORD style = 0, DWORD exStyle = 0) {
        SetWindowClass(T::GetWndClassStyle(), T::GetWndClassBackground());
        return platform::CWindowBase::Create(T::GetWndClassName(), parent, title, Traits::GetWndStyle(style),
                                             Traits::GetWndExStyle(exStyle), CW_USEDEFAULT, CW_USEDEFAULT, 0, 0);
    }

    CLayerControlRootView* GetRootView() const { return root_; }
    void SetDragByBackground(BOOL drag) { dragByBackground_ = drag; }
    BOOL GetDragByBackground() const { return dragByBackground_; }
    void SetConstantAlpha(BYTE alpha) { constantAlpha_ = alpha; }
    void SetAntialiasText(BOOL on) { antialiasText_ = on; }
    // The frame bitmap and the tooltip control, for those who inspect the window from outside.
    HBITMAP GetCanvasBitmap() const { return canvas_; }
    HWND GetToolTipWindow() const { return tooltip_; }

    // ---- ILayerWindow ----
    BOOL IsDebugFrame() override { return debugFrame_; }
    void SetDebugFrame(BOOL debug) override { debugFrame_ = debug; }
    HWND GetHWND() override { return hwnd(); }

    void ShowToolTip(BOOL show, const std::wstring& text) override {
        if (!IsWindow()) return;
        if (!tooltip_) {
            tooltip_ = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, TTS_ALWAYSTIP | TTS_NOPREFIX,
                                         CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd(), nullptr,
                                         ::GetModuleHandleW(nullptr), nullptr);
            if (!tooltip_) return;
            ::SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, 300);
            ::SendMessageW(tooltip_, TTM_ACTIVATE, TRUE, 0);
        }
        if (!::IsWindow(tooltip_)) return;
        TOOLINFOW ti = ToolInfo();
        if (show) {
            if (text == tooltipText_ && hasTool_) return;
            tooltipText_ = text;
            ::SendMessageW(tooltip_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
            ti.lpszText = const_cast<LPWSTR>(tooltipText_.c_str());
            ::SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
            hasTool_ = true;
        } else {
            ::SendMessageW(tooltip_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
            tooltipText_.clear();
            hasTool_ = false;
        }
    }

    BOOL SetTimer(UINT id, UINT elapseMs) override {
        auto it = timers_.find(id);
        if (it != timers_.end()) {
            ++it->second;  // shared: the running timer keeps its first period
            return TRUE;
        }
        if (!IsWindow() || !::SetTimer(hwnd(), id, elapseMs, nullptr)) return FALSE;
        timers_[id] = 1;
        return TRUE;
    }

    BOOL KillTimer(UINT id) override {
        auto it = timers_.find(id);
        if (it == timers_.end()) return FALSE;
        if (IsWindow()) ::KillTimer(hwnd(), id);
        timers_.erase(it);
        return TRUE;
    }

    BOOL PostMessage(UINT msg, WPARAM wp, LPARAM lp) override { return ::PostMessageW(hwnd(), msg, wp, lp); }
    LRESULT SendMessage(UINT msg, WPARAM wp, LPARAM lp) override { return ::SendMessageW(hwnd(), msg, wp, lp); }

    void InvalidateRect(RECT* rect, BOOL redrawBackground) override {
        // A pending background redraw must survive a later control repaint queued before it
        // runs; a plain assignment here would drop it and leave a stale background.
        if (redrawBackground) bkDirty_ = TRUE;
        // Once the window is being destroyed a posted rectangle would never be read again.
        if (destroying_ || !IsWindow() || !::PostMessageW(hwnd(), WM_LAYER_INVALIDATE, 0, reinterpret_cast<LPARAM>(rect)))
            delete rect;
    }

    // ---- message map ----
    VELA_BEGIN_MSG_MAP(CLayerWindowBase)
        VELA_MSG_HANDLER(WM_CREATE, OnCreateMessage)
        VELA_MSG_HANDLER(WM_DESTROY, OnDestroyMessage)
        VELA_MSG_HANDLER(WM_SIZE, OnSizeMessage)
        VELA_MSG_HANDLER(WM_TIMER, OnTimerMessage)
        VELA_MSG_HANDLER(WM_NCHITTEST, OnNcHitTestMessage)
        VELA_MSG_HANDLER(WM_SETCURSOR, OnSetCursorMessage)
        VELA_MSG_HANDLER(WM_MOUSEHOVER, OnMouseHoverMessage)
        VELA_MSG_HANDLER(WM_MOUSELEAVE, OnMouseLeaveMessage)
        VELA_MSG_HANDLER(WM_ERASEBKGND, OnEraseBkgndMessage)
        VELA_MSG_HANDLER(WM_PAINT, OnPaintMessage)
        VELA_MSG_HANDLER(WM_PRINTCLIENT, OnPaintMessage)
        VELA_MSG_HANDLER(WM_LAYER_INVALIDATE, OnLayerInvalidateMessage)
        VELA_MSG_RANGE_HANDLER(WM_MOUSEFIRST, 0x20D, OnRelayToToolTip)
        VELA_MSG_HANDLER(WM_MOUSEMOVE, OnMouseMoveMessage)
        VELA_MSG_HANDLER(WM_LBUTTONDOWN, OnButtonMessage)
        VELA_MSG_HANDLER(WM_LBUTTONUP, OnButtonMessage)
        VELA_MSG_HANDLER(WM_LBUTTONDBLCLK, OnButtonMessage)
        VELA_MSG_HANDLER(WM_RBUTTONDOWN, OnButtonMessage)
        VELA_MSG_HANDLER(WM_RBUTTONUP, OnButtonMessage)
        VELA_MSG_HANDLER(WM_THEMECHANGED, OnThemeChangedMessage)
    VELA_END_MSG_MAP()

protected:
    // ---- hooks for the derived window ----
    virtual void OnInitLayer() {}
    virtual void OnUninitLayer() {}
    virtual void OnLayerSize(RECT) {}
    virtual void OnLayerTimer(UINT) {}
    virtual void OnLayerMouseMove(UINT, int, int) {}
    virtual void OnLayerMouseHover(UINT, int, int) {}
    virtual void OnLayerMouseLeave() {}
    virtual void OnLayerLButtonDown(UINT, int, int) {}
    virtual void OnLayerLButtonUp(UINT, int, int) {}
    virtual void OnLayerLButtonDblClk(UINT, int, int) {}
    virtual void OnLayerRButtonDown(UINT, int, int) {}
    virtual void OnLayerRButtonUp(UINT, int, int) {}
    virtual void OnLayerNcHitTest(int, int) {}
    virtual void DrawBackground(HDC dc, RECT rcClient) { FillRectAlpha(dc, &rcClient, RGB(0, 255, 0), 0xFE); }
    virtual void DrawBeforeControls(HDC, RECT) {}
    virtual void DrawControls(HDC dc, RECT) { root_->Paint(dc); }
    virtual void DrawAfterControls(HDC, RECT) {}
    virtual void StartTrackMouse() {
        TRACKMOUSEEVENT tme{};
        tme.cbSize = sizeof(tme);
        tme.dwFlags = TME_HOVER | TME_LEAVE;
        tme.hwndTrack = hwnd();
        tme.dwHoverTime = HOVER_DEFAULT;
        ::_TrackMouseEvent(&tme);
    }

    // False for a window whose DrawBackground draws nothing: it keeps no background cache (a
    // whole frame of memory) and each render starts from a transparent canvas instead.
    virtual bool HasBackground() const { return true; }
    // False for a window that is only a carrier and never shown: it renders nothing, so it holds
    // no canvas either.
    virtual bool IsDrawn() const { return true; }

    // Renders one frame into `dc`, which has the canvas selected.
    void Render(HDC dc) {
        RECT rc;
        ::GetClientRect(hwnd(), &rc);
        const int w = rc.right - rc.left, h = rc.bottom - rc.top;
        if (!HasBackground()) {
            ::BitBlt(dc, 0, 0, w, h, nullptr, 0, 0, BLACKNESS);  // all zero: alpha 0 as well
            DrawBeforeControls(dc, rc);
            DrawControls(dc, rc);
            DrawAfterControls(dc, rc);
            return;
        }
        if (bkCache_) {
            BITMAP bm{};
            ::GetObjectW(bkCache_, sizeof(bm), &bm);
            if (bm.bmWidth != w || bm.bmHeight != h) {
                ::DeleteObject(bkCache_);
                bkCache_ = nullptr;
            }
        }
        if (!bkCache_) {
            bkCache_ = ::CreateCompatibleBitmap(dc, w, h);
            bkDirty_ = TRUE;
        }
        if (bkDirty_ && bkCache_) {
            HDC cacheDc = ::CreateCompatibleDC(dc);
            HGDIOBJ old = ::SelectObject(cacheDc, bkCache_);
            int saved = ::SaveDC(cacheDc);
            DrawBackground(cacheDc, rc);
            ::RestoreDC(cacheDc, saved);
            ::SelectObject(cacheDc, old);
            ::DeleteDC(cacheDc);
            bkDirty_ = FALSE;
        }
        if (bkCache_) {
            HDC cacheDc = ::CreateCompatibleDC(dc);
            HGDIOBJ old = ::SelectObject(cacheDc, bkCache_);
            ::BitBlt(dc, 0, 0, w, h, cacheDc, 0, 0, SRCCOPY);
            ::SelectObject(cacheDc, old);
            ::DeleteDC(cacheDc);
        }
        DrawBeforeControls(dc, rc);
        DrawControls(dc, rc);
        DrawAfterControls(dc, rc);
    }

    // The canvas of the current client size, made anew when the size changed.
    HBITMAP GetCanvas() {
        RECT rc;
        ::GetClientRect(hwnd(), &rc);
        const int w = rc.right - rc.left, h = rc.bottom - rc.top;
        if (canvas_) {
            BITMAP bm{};
            ::GetObjectW(canvas_, sizeof(bm), &bm);
            if (bm.bmWidth == w && bm.bmHeight == h) return canvas_;
            ::DeleteObject(canvas_);
            canvas_ = nullptr;
        }
        if (w <= 0 || h <= 0) return nullptr;
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
        bi.bmiHeader.biWidth = w;
        bi.bmiHeader.biHeight = h;  // bottom-up
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        canvas_ = ::CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        return canvas_;
    }

    CLayerControlRootView* root_;  // owned, with the whole tree below it
    BOOL bkDirty_ = TRUE;

private:
    TOOLINFOW ToolInfo() {
        TOOLINFOW ti{};
        // The full structure where the system knows it, the older one before Vista.
        OSVERSIONINFOW os{};
        os.dwOSVersionInfoSize = sizeof(os);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        ::GetVersionExW(&os);
#pragma GCC diagnostic pop
        ti.cbSize = os.dwMajorVersion > 5 ? sizeof(TOOLINFOW) : TTTOOLINFOW_V2_SIZE;
        ti.uFlags = TTF_IDISHWND;
        ti.hwnd = ::GetParent(hwnd());
        ti.uId = reinterpret_cast<UINT_PTR>(hwnd());
        return ti;
    }

    LRESULT OnCreateMessage(UINT, WPARAM, LPARAM) {
        mouseOutside_ = TRUE;
        destroying_ = false;
        RECT rc;
        ::GetClientRect(hwnd(), &rc);
        root_->Create(hwnd(), this, static_cast<UINT>(-1), rc, 0);
        OnInitLayer();
        InvalidateRect(nullptr, TRUE);
        return 0;
    }

    LRESULT OnDestroyMessage(UINT, WPARAM, LPARAM) {
        destroying_ = true;
        // The system drops a destroyed window's queued messages, and with them the rectangles
        // they own: free those first.
        MSG queued;
        while (::PeekMessageW(&queued, hwnd(), WM_LAYER_INVALIDATE, WM_LAYER_INVALIDATE, PM_REMOVE | PM_NOYIELD))
            delete reinterpret_cast<RECT*>(queued.lParam);
        if (!timers_.empty() && IsWindow())
            for (const auto& t : timers_) ::KillTimer(hwnd(), t.first);
        timers_.clear();
        if (tooltip_ && ::IsWindow(tooltip_)) ::DestroyWindow(tooltip_);
        tooltip_ = nullptr;
        tooltipText_.clear();
        hasTool_ = false;
        OnUninitLayer();
        root_->OnDestroy();
        return 0;
    }

    LRESULT OnSizeMessage(UINT, WPARAM, LPARAM lp) {
        RECT rc{0, 0, LOWORD(lp), HIWORD(lp)};
        root_->OnRectChanged(rc);
        OnLayerSize(rc);
        return 0;
    }

    LRESULT OnTimerMessage(UINT, WPARAM wp, LPARAM) {
        root_->OnTimer(static_cast<UINT>(wp));
        OnLayerTimer(static_cast<UINT>(wp));
        return 0;
    }

    LRESULT OnNcHitTestMessage(UINT msg, WPARAM wp, LPARAM lp) {
        LRESULT hit = DefWindowProc(msg, wp, lp);
        const int x = VELA_GET_X_LPARAM(lp), y = VELA_GET_Y_LPARAM(lp);
        OnLayerNcHitTest(x, y);
        if (hit == HTCLIENT && dragByBackground_) {
            POINT pt{x, y};
            ::ScreenToClient(hwnd(), &pt);
            ILayerControl* c = root_->ControlFromPoint(pt.x, pt.y);
            // The system moves the window while the user drags a caption.
            if (!c || c->IsPassThrough()) return HTCAPTION;
        }
        return hit;
    }

    LRESULT OnSetCursorMessage(UINT msg, WPARAM wp, LPARAM lp) {
        BOOL handled = FALSE;
        root_->OnSetCursor(reinterpret_cast<HWND>(wp), LOWORD(lp), HIWORD(lp), &handled);
        return handled ? TRUE : DefWindowProc(msg, wp, lp);
    }

    LRESULT OnMouseHoverMessage(UINT, WPARAM wp, LPARAM lp) {
        const int x = VELA_GET_X_LPARAM(lp), y = VELA_GET_Y_LPARAM(lp);
        root_->OnMouseEnter(static_cast<UINT>(wp), x, y);
        OnLayerMouseHover(static_cast<UINT>(wp), x, y);
        return 0;
    }

    LRESULT OnMouseLeaveMessage(UINT, WPARAM, LPARAM) {
        if (!mouseOutside_) {
            root_->OnMouseLeave();
            OnLayerMouseLeave();
            mouseOutside_ = TRUE;
        }
        return 0;
    }

    LRESULT OnEraseBkgndMessage(UINT, WPARAM, LPARAM) { return TRUE; }

    // Only validates the update region: what the user sees comes from the layered push.
    LRESULT OnPaintMessage(UINT, WPARAM wp, LPARAM) {
        SetTextAntialias(FALSE);
        if (antialiasText_) SetTextAntialias(TRUE);
        PAINTSTRUCT ps{};
        HDC target = wp ? reinterpret_cast<HDC>(wp) : ::BeginPaint(hwnd(), &ps);
        if (HBITMAP canvas = IsDrawn() ? GetCanvas() : nullptr) {
            HDC screen = ::GetDC(nullptr);
            HDC mem = ::CreateCompatibleDC(screen);
            HGDIOBJ old = ::SelectObject(mem, canvas);
            Render(mem);
            RECT rc;
            ::GetClientRect(hwnd(), &rc);
            ::BitBlt(target, 0, 0, rc.right, rc.bottom, mem, 0, 0, SRCCOPY);
            ::SelectObject(mem, old);
            ::DeleteDC(mem);
            ::ReleaseDC(nullptr, screen);
        }
        if (!wp) ::EndPaint(hwnd(), &ps);
        return 0;
    }

    LRESULT OnLayerInvalidateMessage(UINT, WPARAM, LPARAM lp) {
        RECT* rect = reinterpret_cast<RECT*>(lp);
        if (!IsDrawn()) {
            delete rect;
            return 0;
        }
        if (antialiasText_) SetTextAntialias(TRUE);
        HDC screen = ::GetDC(nullptr);
        HBITMAP canvas = GetCanvas();
        if (!canvas) {
            ::ReleaseDC(nullptr, screen);
            delete rect;
            return 0;
        }
        HDC mem = ::CreateCompatibleDC(screen);
        HGDIOBJ old = ::SelectObject(mem, canvas);
        HRGN clip = nullptr;
        if (rect) {
            // Only this part is rendered again; the rest of the canvas keeps its pixels.
            clip = ::CreateRectRgnIndirect(rect);
            ::SelectClipRgn(mem, clip);
        }
        Render(mem);
        if (clip) {
            ::SelectClipRgn(mem, nullptr);
            ::DeleteObject(clip);
        }
        RECT wr;
        ::GetWindowRect(hwnd(), &wr);
        POINT dst{wr.left, wr.top}, src{0, 0};
        SIZE size{wr.right - wr.left, wr.bottom - wr.top};
        BLENDFUNCTION blend{AC_SRC_OVER, 0, constantAlpha_, AC_SRC_ALPHA};
        ::UpdateLayeredWindow(hwnd(), screen, &dst, &size, mem, &src, 0, &blend, ULW_ALPHA);
        ::SelectObject(mem, old);
        ::DeleteDC(mem);
        ::ReleaseDC(nullptr, screen);
        delete rect;
        return 0;
    }

    LRESULT OnRelayToToolTip(UINT msg, WPARAM wp, LPARAM lp) {
        if (tooltip_ && ::IsWindow(tooltip_)) {
            MSG m{hwnd(), msg, wp, lp, 0, {0, 0}};
            ::SendMessageW(tooltip_, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
        }
        SetMsgHandled(FALSE);  // the entries below still see the message
        return 0;
    }

    LRESULT OnMouseMoveMessage(UINT, WPARAM wp, LPARAM lp) {
        const int x = VELA_GET_X_LPARAM(lp), y = VELA_GET_Y_LPARAM(lp);
        root_->OnMouseMove(static_cast<UINT>(wp), x, y);
        OnLayerMouseMove(static_cast<UINT>(wp), x, y);
        if (mouseOutside_) {
            StartTrackMouse();
            mouseOutside_ = FALSE;
        }
        return 0;
    }

    LRESULT OnButtonMessage(UINT msg, WPARAM wp, LPARAM lp) {
        const UINT flags = static_cast<UINT>(wp);
        const int x = VELA_GET_X_LPARAM(lp), y = VELA_GET_Y_LPARAM(lp);
        BOOL handled = TRUE;
        switch (msg) {
        case WM_LBUTTONDOWN:
            ::SetCapture(hwnd());
            root_->OnLButtonDown(flags, x, y, &handled);
            OnLayerLButtonDown(flags, x, y);
            break;
        case WM_LBUTTONUP:
            root_->OnLButtonUp(flags, x, y, &handled);
            OnLayerLButtonUp(flags, x, y);
            ::ReleaseCapture();
            break;
        case WM_LBUTTONDBLCLK:
            root_->OnLButtonDblClk(flags, x, y, &handled);
            OnLayerLButtonDblClk(flags, x, y);
            break;
        case WM_RBUTTONDOWN:
            root_->OnRButtonDown(flags, x, y, &handled);
            OnLayerRButtonDown(flags, x, y);
            break;
        default:
            root_->OnRButtonUp(flags, x, y, &handled);
            OnLayerRButtonUp(flags, x, y);
            break;
        }
        return 0;
    }

    LRESULT OnThemeChangedMessage(UINT, WPARAM, LPARAM) {
        bkDirty_ = TRUE;
        ::PostMessageW(hwnd(), WM_LAYER_INVALIDATE, 0, 0);
        SetMsgHandled(FALSE);
        return 0;
    }

    BOOL debugFrame_ = FALSE;
    HBITMAP canvas_ = nullptr;   // owned: 32-bit bottom-up DIB section of the client size
    HBITMAP bkCache_ = nullptr;  // owned: DrawBackground's output between repaints
    BYTE constantAlpha_ = 255;
    BOOL mouseOutside_ = TRUE;
    std::map<UINT, int> timers_;  // timer id to the number of requests for it
    HWND tooltip_ = nullptr;      // owned: destroyed at WM_DESTROY
    std::wstring tooltipText_;
    bool hasTool_ = false;
    BOOL dragByBackground_ = TRUE;
    BOOL antialiasText_ = FALSE;
    bool destroying_ = false;  // from WM_DESTROY on: no rectangle is queued any more
};
