// A plain thread wrapper; the statistics reporter closes the handle at once so it runs detached.
#pragma once
#include <windows.h>

class CSimpleThread {
public:
    using Routine = DWORD(WINAPI*)(void*);
    CSimpleThread() = default;
    virtual ~CSimpleThread() { Close(); }
    CSimpleThread(const CSimpleThread&) = delete;
    CSimpleThread& operator=(const CSimpleThread&) = delete;

    bool Start(Routine routine, void* param);
    void Close();
    HANDLE handle() const noexcept { return thread_; }
    DWORD id() const noexcept { return id_; }

private:
    HANDLE thread_ = nullptr;  // owned
    DWORD id_ = static_cast<DWORD>(-1);
    int reserved_[3] = {};
    Routine routine_ = nullptr;
};
