// A worker thread that waits on a list of handles and hands each signalled one to its client,
// in the manner of ATL's CWorkerThread / IWorkerThreadClient.
#pragma once
#include <windows.h>

namespace platform {

struct IWorkerThreadClient {
    virtual HRESULT Execute(DWORD_PTR param, HANDLE object) = 0;
    virtual HRESULT CloseHandle(HANDLE object) = 0;
protected:
    ~IWorkerThreadClient() = default;
};

class CWorkerThread {
public:
    static constexpr DWORD kMaxHandles = MAXIMUM_WAIT_OBJECTS;  // 64, the first two our own
    // How long Initialize waits for the new thread to come up before it gives up on it.
    static constexpr DWORD kStartWaitMs = 10000;

    CWorkerThread();
    ~CWorkerThread();
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    // Creates the shutdown and refresh events, starts the thread and waits until it is ready.
    HRESULT Initialize();
    HRESULT AddHandle(HANDLE object, IWorkerThreadClient* client, DWORD_PTR param);
    // Signals shutdown and waits at most `timeoutMs`; returns S_OK when the thread ended.
    HRESULT Shutdown(DWORD timeoutMs);
    bool IsRunning() const noexcept { return thread_ != nullptr; }

private:
    static DWORD WINAPI ThreadProc(void* self) noexcept;
    DWORD Loop();

    CRITICAL_SECTION lock_;
    HANDLE thread_ = nullptr;      // owned
    HANDLE ready_ = nullptr;       // owned: set once the loop runs
    DWORD count_ = 0;              // handles in use, shutdown and refresh included
    HANDLE handles_[kMaxHandles];  // [0] shutdown and [1] refresh owned; the rest not owned
    IWorkerThreadClient* clients_[kMaxHandles];  // not owned
    DWORD_PTR params_[kMaxHandles];
};

}  // namespace platform
