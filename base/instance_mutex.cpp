#include "base/instance_mutex.h"
#include "base/messages.h"

CInstanceMutex::CInstanceMutex() noexcept { ::InitializeCriticalSection(&lock_); }

CInstanceMutex::~CInstanceMutex() {
    Release();
    ::DeleteCriticalSection(&lock_);
}

CInstanceMutex& CInstanceMutex::Get() {
    static CInstanceMutex instance;
    return instance;
}

int CInstanceMutex::CheckSingleInstance() {
    HANDLE mutex = ::CreateMutexW(nullptr, TRUE, kInstanceMutexName);
    if (!mutex) return 1;  // no guard possible: the run goes on without one
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        if (HWND other = ::FindWindowExW(nullptr, nullptr, kMainWindowClass, nullptr))
            ::PostMessageW(other, WM_BRING_TO_FRONT, 0, 0);
        return 0;
    }
    ::EnterCriticalSection(&lock_);
    handles_.push_back(mutex);
    ::LeaveCriticalSection(&lock_);
    return 1;
}

void CInstanceMutex::Release() {
    std::vector<HANDLE> held;
    ::EnterCriticalSection(&lock_);
    held.swap(handles_);
    ::LeaveCriticalSection(&lock_);
    for (HANDLE h : held)
        if (h) ::CloseHandle(h);
}
