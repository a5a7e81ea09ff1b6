#include "base/xthread.h"
#include <objbase.h>

CXThread::CXThread() = default;

CXThread::~CXThread() { Shutdown(); }

bool CXThread::Run(int param, IThreadCallback* callback) {
    if (IsBusy()) return false;
    if (!::InterlockedCompareExchange(&started_, 0, 0)) {
        if (!thread_.IsRunning()) {
            if (FAILED(thread_.Initialize())) return false;
            event_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
            if (!event_ || FAILED(thread_.AddHandle(event_, this, 0))) return false;
        }
        callback_ = callback;
        ::InterlockedExchange(&started_, 1);
    }
    param_ = param;
    // Marked busy before the signal so a second Run right after this one is refused even if
    // the worker has not picked the job up yet.
    ::InterlockedExchange(&busy_, 1);
    ::SetEvent(event_);
    return true;
}

bool CXThread::IsBusy() const {
    return ::InterlockedCompareExchange(const_cast<volatile LONG*>(&busy_), 0, 0) != 0;
}

void CXThread::Stop() {
    callback_ = nullptr;
    ::InterlockedExchange(&started_, 0);
}

void CXThread::Shutdown() {
    thread_.Shutdown(kShutdownWaitMs);
    if (event_) {
        ::CloseHandle(event_);
        event_ = nullptr;
    }
    ::InterlockedExchange(&started_, 0);
}

HRESULT CXThread::Execute(DWORD_PTR, HANDLE) {
    HRESULT co = ::CoInitialize(nullptr);
    ::InterlockedExchange(&busy_, 1);
    if (callback_) callback_->OnThread(param_);
    ::InterlockedExchange(&busy_, 0);
    if (SUCCEEDED(co)) ::CoUninitialize();
    return 0;
}

HRESULT CXThread::CloseHandle(HANDLE) {
    return 0;  // the event is ours and closed in Shutdown
}
