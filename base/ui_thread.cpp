/*
 * Runs work on the UI thread through a hidden window: RunOnUIThread sends WM_RUN_ON_UI_THREAD with
 * the bind pointer as wParam, and the window calls Invoke and answers 1. SendMessageW blocks until
 * that has run, so a bind on the caller's stack stays valid for the call.
 */
#include "base/ui_thread.h"
#include <atomic>
#include "platform/window.h"
#include "platform/window_messages.h"

namespace {

class CUIThreadWindow : public platform::CWindowBase {
protected:
    bool ProcessWindowMessage(UINT msg, WPARAM wp, LPARAM, LRESULT& result) override {
        if (msg == WM_RUN_ON_UI_THREAD && wp) {
            reinterpret_cast<ISimpleBind*>(wp)->Invoke();
            result = 1;
            return true;
        }
        return false;
    }
};

// Stored even when Create fails, so a later CreateUIThreadWindow returns true, while
// RunOnUIThread, finding no hwnd, does nothing.
std::atomic<CUIThreadWindow*> g_uiWindow{nullptr};  // owned; kept even when creation failed

}  // namespace

bool CreateUIThreadWindow() {
    if (g_uiWindow.load()) return true;
    auto* window = new CUIThreadWindow;
    HWND hwnd = window->Create(L"VelaUIThreadWindow", nullptr, nullptr, WS_POPUP, 0);
    g_uiWindow.store(window);
    return hwnd != nullptr;
}

void RunOnUIThread(ISimpleBind* bind) {
    CUIThreadWindow* window = g_uiWindow.load();
    if (!window || !window->hwnd()) return;
    ::SendMessageW(window->hwnd(), WM_RUN_ON_UI_THREAD, reinterpret_cast<WPARAM>(bind), 0);
}

void DestroyUIThreadWindow() {
    if (CUIThreadWindow* window = g_uiWindow.exchange(nullptr)) delete window;
}
