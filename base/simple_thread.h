// A thread started with a routine and a parameter. The object owns the thread's handle and
// closes it when it goes; the thread runs on, detached, when the object goes first.
#pragma once
#include <windows.h>

class CSimpleThread {
public:
    CSimpleThread() = default;
    virtual ~CSimpleThread();
    CSimpleThread(const CSimpleThread&) = delete;
    CSimpleThread& operator=(const CSimpleThread&) = delete;

    // False when the thread could not be started (the routine then never runs).
    [[nodiscard]] bool Start(LPTHREAD_START_ROUTINE routine, void* param);
    DWORD id() const { return id_; }

private:
    HANDLE handle_ = nullptr;  // owned
    DWORD id_ = static_cast<DWORD>(-1);  // -1: no thread
    int reserved_[3] = {};
    LPTHREAD_START_ROUTINE routine_ = nullptr;
};
