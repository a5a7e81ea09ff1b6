/*
 * Keeps the named guard against a second run. CheckSingleInstance creates the mutex already owned
 * and stores its handle in a list under the critical section. Release empties that list under the
 * lock and closes the handles after leaving it.
 */
#include "base/instance_mutex.h"

CInstanceMutex::CInstanceMutex() noexcept { ::InitializeCriticalSection(&lock_); }

CInstanceMutex::~CInstanceMutex() {
    Release();
    ::DeleteCriticalSection(&lock_);
}

CInstanceMutex& CInstanceMutex::Get() {
    static CInstanceMutex instance;
    return instance;
}

bool CInstanceMutex::CheckSingleInstance() {
    HANDLE mutex = ::CreateMutexW(nullptr, TRUE, kInstanceMutexName);
    if (!mutex) return true;  // no guard possible: the run goes on without one
    // The name already existed, so the handle opens another instance's mutex. It is closed so that
    // this run holds nothing.
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        return false;
    }
    ::EnterCriticalSection(&lock_);
    handles_.push_back(mutex);
    ::LeaveCriticalSection(&lock_);
    return true;
}

void CInstanceMutex::Release() {
    std::vector<HANDLE> held;
    ::EnterCriticalSection(&lock_);
    held.swap(handles_);
    ::LeaveCriticalSection(&lock_);
    for (HANDLE h : held)
        if (h) ::CloseHandle(h);
}
