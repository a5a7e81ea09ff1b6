/*
 * Binds C++ objects to Win32 windows and dialogs. Create and the dialog calls pass `this` as the
 * creation parameter. The static start procedures store it in the window's user slot on the first
 * message and forward each later message to the object's ProcessWindowMessage. On WM_NCDESTROY
 * they clear the slot and hwnd_ before calling OnFinalMessage. A destructor whose window still
 * lives clears the slot first and then destroys the window, and CentreInWorkArea places a window
 * within its monitor's work area.
 */
#include "platform/window.h"

namespace platform {

CWindowBase::~CWindowBase() {
    // Clearing the slot before destroying makes WM_NCDESTROY and the other messages sent during
    // DestroyWindow find no object, so they go to DefWindowProcW instead of reaching a map whose
    // derived part has already been destroyed.
    if (hwnd_ && ::IsWindow(hwnd_)) {
        ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        ::DestroyWindow(hwnd_);
    }
}

HWND CWindowBase::Create(LPCWSTR className, HWND parent, LPCWSTR title, DWORD style,
                         DWORD exStyle, int x, int y, int width, int height) {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    // Success means the class name is already registered in this module, so the first
    // registration's procedure, style and brush stay in force and this object's class settings are
    // ignored.
    if (!::GetClassInfoExW(instance, className, &wc)) {
        wc = WNDCLASSEXW{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = &CWindowBase::StartWndProc;
        wc.hInstance = instance;
        wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        wc.style = classStyle_;
        wc.hbrBackground = classBackground_;
        wc.lpszClassName = className;
        // ERROR_CLASS_ALREADY_EXISTS is accepted so that a registration by another thread between
        // the lookup and this call still lets the window be created.
        if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
    }
    // `this` travels as lpCreateParams to the WM_NCCREATE branch of StartWndProc, which sets hwnd_
    // before CreateWindowExW returns.
    return ::CreateWindowExW(exStyle, className, title, style, x, y, width, height, parent,
                             nullptr, instance, this);
}

BOOL CWindowBase::DestroyWindow() {
    // Returns FALSE without a call when no window is bound; hwnd_ is cleared later by
    // WM_NCDESTROY, not here.
    return hwnd_ ? ::DestroyWindow(hwnd_) : FALSE;
}

LRESULT CALLBACK CWindowBase::StartWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
    CWindowBase* self;
    // Messages that arrive before WM_NCCREATE find no pointer in GWLP_USERDATA yet and fall
    // through to DefWindowProcW at the null check below.
    if (msg == WM_NCCREATE) {
        self = static_cast<CWindowBase*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        self->hwnd_ = hwnd;
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    } else {
        self = reinterpret_cast<CWindowBase*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    }
    if (!self) return ::DefWindowProcW(hwnd, msg, wp, lp);

    LRESULT result = 0;
    // The object's map answers first, and only an unhandled message takes the default procedure's
    // result.
    bool handled = self->ProcessWindowMessage(msg, wp, lp, result);
    if (!handled) result = ::DefWindowProcW(hwnd, msg, wp, lp);
    // The map and DefWindowProcW run before the unbinding, so handlers still see WM_NCDESTROY with
    // hwnd_ set; OnFinalMessage runs last and only locals are used after it, so it may delete the
    // object.
    if (msg == WM_NCDESTROY) {
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        self->hwnd_ = nullptr;
        self->OnFinalMessage();
    }
    return result;
}

CDialogBase::~CDialogBase() {
    // A modal dialog ends through EndDialog and its box call, so only a modeless one is destroyed
    // here, with the slot cleared first as in CWindowBase's destructor.
    if (modeless_ && hwnd_ && ::IsWindow(hwnd_)) {
        ::SetWindowLongPtrW(hwnd_, DWLP_USER, 0);
        ::DestroyWindow(hwnd_);
    }
}

INT_PTR CDialogBase::DoModal(HINSTANCE module, LPCWSTR templateName, HWND parent) {
    // The return value is what EndDialog was given, or -1 when the dialog box could not be
    // created.
    modeless_ = false;
    return ::DialogBoxParamW(module ? module : ::GetModuleHandleW(nullptr), templateName, parent,
                             &CDialogBase::StartDialogProc, reinterpret_cast<LPARAM>(this));
}

INT_PTR CDialogBase::DoModalIndirect(const DLGTEMPLATE* dialogTemplate, HWND parent) {
    modeless_ = false;
    return ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), dialogTemplate, parent,
                                     &CDialogBase::StartDialogProc, reinterpret_cast<LPARAM>(this));
}

HWND CDialogBase::CreateModeless(HINSTANCE module, LPCWSTR templateName, HWND parent) {
    modeless_ = true;
    return ::CreateDialogParamW(module ? module : ::GetModuleHandleW(nullptr), templateName, parent,
                                &CDialogBase::StartDialogProc, reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CDialogBase::StartDialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
    CDialogBase* self;
    // The init parameter carries `this`; messages sent before WM_INITDIALOG find no pointer and
    // answer FALSE.
    if (msg == WM_INITDIALOG) {
        self = reinterpret_cast<CDialogBase*>(lp);
        self->hwnd_ = hwnd;
        ::SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
    } else {
        self = reinterpret_cast<CDialogBase*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
    }
    if (!self) return FALSE;

    LRESULT result = 0;
    bool handled = self->ProcessWindowMessage(msg, wp, lp, result);
    // Unbinding happens whether or not the map handled WM_NCDESTROY; OnFinalMessage may delete the
    // object, and only locals and `hwnd` are used after it.
    if (msg == WM_NCDESTROY) {
        ::SetWindowLongPtrW(hwnd, DWLP_USER, 0);
        self->hwnd_ = nullptr;
        self->OnFinalMessage();
    }
    if (!handled) return FALSE;
    // These few answer through the return value; every other result goes to DWLP_MSGRESULT.
    if (msg == WM_INITDIALOG || (msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC) ||
        msg == WM_COMPAREITEM || msg == WM_VKEYTOITEM || msg == WM_CHARTOITEM || msg == WM_QUERYDRAGICON)
        return static_cast<INT_PTR>(result);
    ::SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, static_cast<LONG_PTR>(result));
    return TRUE;
}

void CentreInWorkArea(HWND hwnd, HWND monitorOf, const RECT* around) {
    RECT work{};
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    // The monitor is the one nearest `monitorOf` when given, otherwise the one nearest `hwnd`; the
    // primary work area is the fallback when the query fails.
    if (::GetMonitorInfoW(::MonitorFromWindow(monitorOf ? monitorOf : hwnd, MONITOR_DEFAULTTONEAREST), &mi))
        work = mi.rcWork;
    else
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const RECT centre = around ? *around : work;
    RECT r{};
    ::GetWindowRect(hwnd, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    // Example: a work area of 0,0 to 1920,1040 and an 800 by 600 window with no `around` give x =
    // (1920 − 800) / 2 = 560 and y = (1040 − 600) / 2 = 220.
    int x = centre.left + ((centre.right - centre.left) - w) / 2;
    int y = centre.top + ((centre.bottom - centre.top) - h) / 2;
    // The right and bottom clamps come first, so the left and top clamps win for a window larger
    // than the work area; with `around` spanning 1600 to 1900 and a width of 800, x = 1600 + (300
    // − 800) / 2 = 1350, and because 1350 + 800 > 1920 it moves to 1120.
    if (x + w > work.right) x = work.right - w;
    if (y + h > work.bottom) y = work.bottom - h;
    if (x < work.left) x = work.left;
    if (y < work.top) y = work.top;
    ::SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace platform
