// The uninstall's single worker thread: one job at a time, never queued.
#pragma once
#include <windows.h>
#include "platform/worker_thread.h"

struct IThreadCallback {
    virtual void OnThread(int param) = 0;
protected:
    ~IThreadCallback() = default;
};

class CXThread : public platform::IWorkerThreadClient {
public:
    static constexpr DWORD kShutdownWaitMs = 10000;

    CXThread();
    virtual ~CXThread();
    CXThread(const CXThread&) = delete;
    CXThread& operator=(const CXThread&) = delete;

    // True when the job was accepted; false while another job still runs.
    bool Run(int param, IThreadCallback* callback);
    bool IsBusy() const;
    void Stop();
    // Ends the worker thread, waiting at most kShutdownWaitMs.
    void Shutdown();

    HRESULT Execute(DWORD_PTR param, HANDLE object) override;
    HRESULT CloseHandle(HANDLE object) override;

private:
    volatile LONG started_ = 0;
    volatile LONG busy_ = 0;
    int param_ = 0;
    HANDLE event_ = nullptr;             // owned: auto-reset, one signal per job
    platform::CWorkerThread thread_;
    IThreadCallback* callback_ = nullptr;  // not owned
};
