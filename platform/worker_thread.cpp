/*
 * Runs one thread that waits on up to 64 handles and calls the client registered for whichever
 * handle is signalled. Slot 0 is an owned manual-reset shutdown event and slot 1 an owned
 * auto-reset refresh event. AddHandle fills the remaining slots under lock_, and the loop copies
 * the arrays under the same lock before each wait. Initialize must succeed before AddHandle.
 * Shutdown, which the destructor also runs, stops the thread and passes each client handle back to
 * its client's CloseHandle.
 */
#include "platform/worker_thread.h"

namespace platform {

CWorkerThread::CWorkerThread() {
    ::InitializeCriticalSection(&lock_);
    // Every slot starts null, so a Shutdown after a failed Initialize finds nothing to close.
    for (DWORD i = 0; i < kMaxHandles; ++i) {
        handles_[i] = nullptr;
        clients_[i] = nullptr;
        params_[i] = 0;
    }
}

CWorkerThread::~CWorkerThread() {
    // Waits up to ten seconds for the thread; the lock is deleted only after Shutdown has finished
    // using it.
    Shutdown(10000);
    ::DeleteCriticalSection(&lock_);
}

HRESULT CWorkerThread::Initialize() {
    // A second call while the thread runs does nothing and reports success.
    if (thread_) return S_OK;
    // Shutdown is manual-reset so it stays signalled for every later wait; refresh is auto-reset
    // so each SetEvent causes exactly one re-read of the list.
    handles_[0] = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);   // shutdown
    handles_[1] = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);  // refresh the wait list
    ready_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!handles_[0] || !handles_[1] || !ready_) {
        HRESULT hr = HRESULT_FROM_WIN32(::GetLastError());
        Shutdown(0);
        return hr;
    }
    // count_ covers the two own events before the thread starts, so its first copy of the list
    // already waits on them.
    count_ = 2;
    thread_ = ::CreateThread(nullptr, 0, &CWorkerThread::ThreadProc, this, 0, nullptr);
    if (!thread_) {
        HRESULT hr = HRESULT_FROM_WIN32(::GetLastError());
        Shutdown(0);
        return hr;
    }
    // A thread that never starts (a starved or failing machine) must not hang the caller.
    if (::WaitForSingleObject(ready_, kStartWaitMs) != WAIT_OBJECT_0) {
        Shutdown(0);
        return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    }
    return S_OK;
}

HRESULT CWorkerThread::AddHandle(HANDLE object, IWorkerThreadClient* client, DWORD_PTR param) {
    if (!thread_) return E_UNEXPECTED;
    ::EnterCriticalSection(&lock_);
    // The list is full at 64 entries, 62 of them client handles.
    if (count_ >= kMaxHandles) {
        ::LeaveCriticalSection(&lock_);
        return E_FAIL;
    }
    handles_[count_] = object;
    clients_[count_] = client;
    params_[count_] = param;
    ++count_;
    ::LeaveCriticalSection(&lock_);
    ::SetEvent(handles_[1]);
    return S_OK;
}

HRESULT CWorkerThread::Shutdown(DWORD timeoutMs) {
    HRESULT hr = S_OK;
    if (thread_) {
        ::SetEvent(handles_[0]);
        // S_FALSE reports a thread still running after the timeout; its handle is closed either
        // way.
        if (::WaitForSingleObject(thread_, timeoutMs) != WAIT_OBJECT_0) hr = S_FALSE;
        ::CloseHandle(thread_);
        thread_ = nullptr;
    }
    ::EnterCriticalSection(&lock_);
    // Client slots start at 2, and each client is given its handle back to close it.
    for (DWORD i = 2; i < count_; ++i) {
        if (clients_[i]) clients_[i]->CloseHandle(handles_[i]);
        handles_[i] = nullptr;
        clients_[i] = nullptr;
    }
    for (DWORD i = 0; i < 2; ++i) {
        if (handles_[i]) ::CloseHandle(handles_[i]);
        handles_[i] = nullptr;
    }
    count_ = 0;
    ::LeaveCriticalSection(&lock_);
    if (ready_) {
        ::CloseHandle(ready_);
        ready_ = nullptr;
    }
    return hr;
}

DWORD WINAPI CWorkerThread::ThreadProc(void* self) noexcept {
    return static_cast<CWorkerThread*>(self)->Loop();
}

DWORD CWorkerThread::Loop() {
    ::SetEvent(ready_);
    for (;;) {
        HANDLE waitList[kMaxHandles];
        IWorkerThreadClient* clients[kMaxHandles];
        DWORD_PTR params[kMaxHandles];
        ::EnterCriticalSection(&lock_);
        // The copy lets AddHandle change the shared arrays while this thread waits outside the
        // lock.
        DWORD count = count_;
        for (DWORD i = 0; i < count; ++i) {
            waitList[i] = handles_[i];
            clients[i] = clients_[i];
            params[i] = params_[i];
        }
        ::LeaveCriticalSection(&lock_);

        // The wait reports the lowest signalled index, so shutdown wins over refresh and both win
        // over client handles.
        DWORD r = ::WaitForMultipleObjects(count, waitList, FALSE, INFINITE);
        if (r == WAIT_OBJECT_0) return 0;          // shutdown
        if (r == WAIT_OBJECT_0 + 1) continue;      // the list changed
        if (r >= WAIT_OBJECT_0 + 2 && r < WAIT_OBJECT_0 + count) {
            DWORD i = r - WAIT_OBJECT_0;
            // Execute runs on this thread with the copied client and parameter, and no handle is
            // watched while it runs.
            if (clients[i]) clients[i]->Execute(params[i], waitList[i]);
            continue;
        }
        return 1;  // a handle in the list went bad: nothing sensible is left to wait for
    }
}

}  // namespace platform
