// Minimal window and dialog bases in the manner of ATL's CWindowImpl and CDialogImpl: the object
// is taken from lpCreateParams on WM_NCCREATE (from the init parameter for dialogs), kept in
// GWLP_USERDATA (DWLP_USER) and forgotten on WM_NCDESTROY.
//
// Message maps: a class either overrides ProcessWindowMessage by hand or writes a cracked map
// with the VELA_* macros below. In a cracked map every handler runs with m_bMsgHandled set to
// TRUE and may clear it (SetMsgHandled(FALSE)) to let the message go on to the next entry, a
// chained base map or the default procedure. The outer ProcessWindowMessage saves and restores
// the flag around the map, so a handler that sends a message to its own window does not lose it.
// A derived class sees every message first and chains the base's map at its end:
//
//     VELA_BEGIN_MSG_MAP(CMyWnd)
//         VELA_MSG_HANDLER(WM_TIMER, OnTimer)            // LRESULT OnTimer(UINT, WPARAM, LPARAM)
//         VELA_COMMAND_ID_HANDLER(IDOK, OnOk)            // void OnOk(UINT code, int id, HWND)
//         VELA_CHAIN_MSG_MAP(CBase)
//     VELA_END_MSG_MAP()
#pragma once
#include <windows.h>

namespace platform {

// Style and extended style a window class template creates its windows with.
template <DWORD Style, DWORD ExStyle = 0>
struct CWinTraits {
    static constexpr DWORD GetWndStyle(DWORD style) { return style ? style : Style; }
    static constexpr DWORD GetWndExStyle(DWORD exStyle) { return exStyle ? exStyle : ExStyle; }
};

// What the cracked maps share: the handled flag.
class CMessageMapHost {
public:
    void SetMsgHandled(BOOL handled) noexcept { m_bMsgHandled = handled; }
    BOOL IsMsgHandled() const noexcept { return m_bMsgHandled; }

protected:
    BOOL m_bMsgHandled = FALSE;
};

class CWindowBase : public CMessageMapHost {
public:
    CWindowBase() = default;
    virtual ~CWindowBase();
    CWindowBase(const CWindowBase&) = delete;
    CWindowBase& operator=(const CWindowBase&) = delete;

    // Registers the class (once per process and name) and creates the window on this thread.
    HWND Create(LPCWSTR className, HWND parent, LPCWSTR title, DWORD style, DWORD exStyle,
                int x = CW_USEDEFAULT, int y = CW_USEDEFAULT,
                int width = CW_USEDEFAULT, int height = CW_USEDEFAULT);
    // The class style and background brush used when Create registers the class (the first
    // window of a class name decides them for the process).
    void SetWindowClass(UINT classStyle, HBRUSH background) noexcept {
        classStyle_ = classStyle;
        classBackground_ = background;
    }
    HWND hwnd() const noexcept { return hwnd_; }
    BOOL DestroyWindow();
    BOOL IsWindow() const noexcept { return hwnd_ && ::IsWindow(hwnd_); }

    // The message map: true when the message was handled and `result` holds the answer.
    virtual bool ProcessWindowMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) = 0;

protected:
    // What the window does with a message no map handled.
    LRESULT DefWindowProc(UINT msg, WPARAM wp, LPARAM lp) { return ::DefWindowProcW(hwnd_, msg, wp, lp); }
    // Called after WM_NCDESTROY, when the handle is already gone.
    virtual void OnFinalMessage() {}

private:
    static LRESULT CALLBACK StartWndProc(HWND, UINT, WPARAM, LPARAM) noexcept;
    HWND hwnd_ = nullptr;  // owned: destroyed with the object when still alive
    UINT classStyle_ = 0;
    HBRUSH classBackground_ = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);  // a system colour index + 1
};

// A dialog from a template, modal or modeless. WM_INITDIALOG reaches the map like any other
// message; a message the map does not handle answers FALSE, as a dialog procedure must.
class CDialogBase : public CMessageMapHost {
public:
    CDialogBase() = default;
    virtual ~CDialogBase();
    CDialogBase(const CDialogBase&) = delete;
    CDialogBase& operator=(const CDialogBase&) = delete;

    // The template is a resource of `module` (NULL: the program) or one built in memory.
    INT_PTR DoModal(HINSTANCE module, LPCWSTR templateName, HWND parent = nullptr);
    INT_PTR DoModalIndirect(const DLGTEMPLATE* dialogTemplate, HWND parent = nullptr);
    HWND CreateModeless(HINSTANCE module, LPCWSTR templateName, HWND parent = nullptr);
    BOOL EndDialog(INT_PTR result) { return ::EndDialog(hwnd_, result); }
    HWND hwnd() const noexcept { return hwnd_; }

    virtual bool ProcessWindowMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) = 0;

protected:
    virtual void OnFinalMessage() {}

private:
    static INT_PTR CALLBACK StartDialogProc(HWND, UINT, WPARAM, LPARAM) noexcept;
    HWND hwnd_ = nullptr;  // a modeless dialog is destroyed with the object when still alive
    bool modeless_ = false;
};

// Centres `hwnd` on `around` (the work area of the monitor nearest `monitorOf` when null) and
// keeps it inside that work area, right and bottom edges first, then left and top.
void CentreInWorkArea(HWND hwnd, HWND monitorOf, const RECT* around);

}  // namespace platform

// ---- cracked message maps ----

#define VELA_BEGIN_MSG_MAP(theClass)                                                              \
public:                                                                                           \
    bool ProcessWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) override { \
        BOOL savedHandled = m_bMsgHandled;                                                        \
        bool found = theClass::ProcessMessageMapEntries(uMsg, wParam, lParam, lResult);           \
        m_bMsgHandled = savedHandled;                                                             \
        return found;                                                                             \
    }                                                                                             \
    bool ProcessMessageMapEntries(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) {    \
        (void)uMsg; (void)wParam; (void)lParam;

// LRESULT func(UINT msg, WPARAM, LPARAM)
#define VELA_MSG_HANDLER(msg, func)                                                               \
    if (uMsg == (msg)) {                                                                          \
        SetMsgHandled(TRUE);                                                                      \
        lResult = func(uMsg, wParam, lParam);                                                     \
        if (IsMsgHandled()) return true;                                                          \
    }

// LRESULT func(UINT msg, WPARAM, LPARAM), for every message in [first, last]
#define VELA_MSG_RANGE_HANDLER(first, last, func)                                                 \
    if (uMsg >= (first) && uMsg <= (last)) {                                                      \
        SetMsgHandled(TRUE);                                                                      \
        lResult = func(uMsg, wParam, lParam);                                                     \
        if (IsMsgHandled()) return true;                                                          \
    }

// void func(UINT notifyCode, int id, HWND control)
#define VELA_COMMAND_ID_HANDLER(id, func)                                                         \
    if (uMsg == WM_COMMAND && LOWORD(wParam) == (id)) {                                           \
        SetMsgHandled(TRUE);                                                                      \
        func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam));                     \
        lResult = 0;                                                                              \
        if (IsMsgHandled()) return true;                                                          \
    }

#define VELA_CHAIN_MSG_MAP(theBase)                                                               \
    if (theBase::ProcessWindowMessage(uMsg, wParam, lParam, lResult)) return true;

#define VELA_END_MSG_MAP()                                                                        \
    return false;                                                                                 \
    }

// The signed 16-bit halves of a mouse message's lParam.
#define VELA_GET_X_LPARAM(lp) static_cast<int>(static_cast<short>(LOWORD(lp)))
#define VELA_GET_Y_LPARAM(lp) static_cast<int>(static_cast<short>(HIWORD(lp)))
