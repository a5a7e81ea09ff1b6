#include "base/simple_thread.h"

bool CSimpleThread::Start(Routine routine, void* param) {
    if (thread_ || !routine) return false;
    routine_ = routine;
    DWORD id = 0;
    thread_ = ::CreateThread(nullptr, 0, routine, param, 0, &id);
    if (!thread_) return false;
    id_ = id;
    return true;
}

void CSimpleThread::Close() {
    if (thread_) ::CloseHandle(thread_);
    thread_ = nullptr;
    id_ = static_cast<DWORD>(-1);
}
