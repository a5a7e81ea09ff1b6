// The UI thread's message loop with idle processing between messages, in the manner of WTL's
// CMessageLoop, and a small application module that knows each thread's loop.
#pragma once
#include <windows.h>
#include <vector>

namespace platform {

struct IIdleHandler {
    virtual BOOL OnIdle() = 0;
protected:
    ~IIdleHandler() = default;
};

struct IMessageFilter {
    virtual BOOL PreTranslateMessage(MSG* msg) = 0;
protected:
    ~IMessageFilter() = default;
};

class CMessageLoop {
public:
    void AddIdleHandler(IIdleHandler* h) { idle_.push_back(h); }
    void RemoveIdleHandler(IIdleHandler* h);
    void AddMessageFilter(IMessageFilter* f) { filters_.push_back(f); }
    void RemoveMessageFilter(IMessageFilter* f);
    // Runs until WM_QUIT; returns its wParam.
    int Run();

private:
    bool OnIdle();
    std::vector<IIdleHandler*> idle_;      // not owned
    std::vector<IMessageFilter*> filters_; // not owned
};

// Dispatches this thread's messages (also those other threads send to its windows) until `done`
// answers true or `boundMs` has passed; true when `done` did. For waiting on a worker that may
// still hand work over to this thread after its message loop ended.
template <typename Done>
bool PumpMessagesUntil(Done done, DWORD boundMs) {
    DWORD start = ::GetTickCount();
    while (!done()) {
        DWORD waited = ::GetTickCount() - start;
        if (waited >= boundMs) return false;
        DWORD slice = boundMs - waited < 50 ? boundMs - waited : 50;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, slice, QS_ALLINPUT);
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) continue;  // the loop that wanted it has ended already
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    return true;
}

// Waits for `object` at most `boundMs` while dispatching this thread's messages, so a UI thread
// that waits still serves its windows and the threads that send to them; true when it was
// signalled. A WM_QUIT met meanwhile is posted again for the loop it belongs to.
bool WaitPumpingMessages(HANDLE object, DWORD boundMs);

class CAppModule {
public:
    HRESULT Init(HINSTANCE instance);
    void Term();
    HINSTANCE instance() const noexcept { return instance_; }
    // One loop per thread; the module does not own it.
    bool AddMessageLoop(CMessageLoop* loop);
    bool RemoveMessageLoop();
    CMessageLoop* GetMessageLoop(DWORD threadId = ::GetCurrentThreadId()) const;

private:
    struct Entry { DWORD thread; CMessageLoop* loop; };
    HINSTANCE instance_ = nullptr;
    std::vector<Entry> loops_;
};

}  // namespace platform
