// Minimal window base in the manner of ATL's CWindowImpl: the object is taken from
// lpCreateParams on WM_NCCREATE, kept in GWLP_USERDATA and forgotten on WM_NCDESTROY.
#pragma once
#include <windows.h>

namespace platform {

class CWindowBase {
public:
    CWindowBase() = default;
    virtual ~CWindowBase();
    CWindowBase(const CWindowBase&) = delete;
    CWindowBase& operator=(const CWindowBase&) = delete;

    // Registers the class (once per process and name) and creates the window on this thread.
    HWND Create(LPCWSTR className, HWND parent, LPCWSTR title, DWORD style, DWORD exStyle,
                int x = CW_USEDEFAULT, int y = CW_USEDEFAULT,
                int width = CW_USEDEFAULT, int height = CW_USEDEFAULT);
    HWND hwnd() const noexcept { return hwnd_; }
    BOOL DestroyWindow();

protected:
    // Return true when the message was handled and `result` holds the answer.
    virtual bool ProcessWindowMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) = 0;
    // Called after WM_NCDESTROY, when the handle is already gone.
    virtual void OnFinalMessage() {}

private:
    static LRESULT CALLBACK StartWndProc(HWND, UINT, WPARAM, LPARAM) noexcept;
    HWND hwnd_ = nullptr;  // owned: destroyed with the object when still alive
};

}  // namespace platform
