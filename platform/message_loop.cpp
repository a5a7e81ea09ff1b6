/*
 * Keeps a thread's window messages flowing in two ways. WaitPumpingMessages waits for one object
 * up to a time bound while dispatching whatever arrives. CMessageLoop::Run is a GetMessage loop
 * with message filters and idle handlers. CAppModule records at most one loop per thread, keyed by
 * thread id, for later lookup.
 */
#include "platform/message_loop.h"
#include <algorithm>

namespace platform {

bool WaitPumpingMessages(HANDLE object, DWORD boundMs) {
    const DWORD start = ::GetTickCount();
    bool quit = false;
    WPARAM quitCode = 0;
    bool signalled = false;
    for (;;) {
        const DWORD waited = ::GetTickCount() - start;
        // Ticks are subtracted in DWORD, so wraparound does no harm. For example, with a bound of
        // 5000 and 1200 elapsed, the next wait is 3800 ms.
        if (waited >= boundMs) break;
        DWORD r = ::MsgWaitForMultipleObjects(1, &object, FALSE, boundMs - waited, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0) {
            signalled = true;
            break;
        }
        // WAIT_OBJECT_0 + 1 means input is queued for this thread; anything else ends the wait
        // unsignalled.
        if (r != WAIT_OBJECT_0 + 1) break;  // timed out or failed
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // WM_QUIT is taken out of the queue and remembered, and draining goes on, so the wait
            // is not cut short.
            if (msg.message == WM_QUIT) {
                quit = true;
                quitCode = msg.wParam;
                continue;
            }
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    // Re-posting with the same code lets the caller's outer loop still see the quit request.
    if (quit) ::PostQuitMessage(static_cast<int>(quitCode));
    return signalled;
}

void CMessageLoop::RemoveIdleHandler(IIdleHandler* h) {
    idle_.erase(std::remove(idle_.begin(), idle_.end(), h), idle_.end());
}

void CMessageLoop::RemoveMessageFilter(IMessageFilter* f) {
    filters_.erase(std::remove(filters_.begin(), filters_.end(), f), filters_.end());
}

bool CMessageLoop::OnIdle() {
    bool more = false;
    // Iterating over a copy lets a handler remove itself during OnIdle. Because h->OnIdle() is
    // evaluated before ||, every handler runs even after one returns true.
    for (IIdleHandler* h : std::vector<IIdleHandler*>(idle_)) more = h->OnIdle() || more;
    return more;
}

int CMessageLoop::Run() {
    MSG msg{};
    bool doIdle = true;
    for (;;) {
        // Idle handlers run while the queue is empty, until a round in which none of them asks for
        // more.
        while (doIdle && !::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            if (!OnIdle()) doIdle = false;
        }
        BOOL r = ::GetMessageW(&msg, nullptr, 0, 0);
        if (r == -1) continue;  // an invalid window handle in a filter; keep the loop alive
        if (!r) break;          // WM_QUIT
        bool filtered = false;
        // Filters are tried newest first. The first one to return TRUE stops the rest and skips
        // dispatch.
        for (auto it = filters_.rbegin(); it != filters_.rend() && !filtered; ++it)
            filtered = (*it)->PreTranslateMessage(&msg) != FALSE;
        if (!filtered) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        // Idle work after input and paint, not after every timer tick.
        if (msg.message != WM_TIMER && msg.message != WM_PAINT && msg.message != 0x0118)
            doIdle = true;
    }
    // msg holds the WM_QUIT message here, whose wParam is the code given to PostQuitMessage.
    return static_cast<int>(msg.wParam);
}

HRESULT CAppModule::Init(HINSTANCE instance) {
    instance_ = instance;
    return S_OK;
}

void CAppModule::Term() {
    // The loops are only forgotten; the module does not own them.
    loops_.clear();
}

bool CAppModule::AddMessageLoop(CMessageLoop* loop) {
    DWORD id = ::GetCurrentThreadId();
    // A second loop for the same thread is refused.
    if (GetMessageLoop(id)) return false;
    loops_.push_back({id, loop});
    return true;
}

// This removes only the loop registered by the calling thread, and returns false when there is
// none.
bool CAppModule::RemoveMessageLoop() {
    DWORD id = ::GetCurrentThreadId();
    auto it = std::find_if(loops_.begin(), loops_.end(), [id](const Entry& e) { return e.thread == id; });
    if (it == loops_.end()) return false;
    loops_.erase(it);
    return true;
}

CMessageLoop* CAppModule::GetMessageLoop(DWORD threadId) const {
    for (const Entry& e : loops_)
        if (e.thread == threadId) return e.loop;
    return nullptr;
}

}  // namespace platform
