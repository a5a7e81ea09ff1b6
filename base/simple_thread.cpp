/*
 * Starts at most one thread per object through CreateThread and keeps its handle and id; a
 * repeated or failed start returns false.
 */
#include "base/simple_thread.h"

CSimpleThread::~CSimpleThread() {
    if (handle_) ::CloseHandle(handle_);
}

bool CSimpleThread::Start(LPTHREAD_START_ROUTINE routine, void* param) {
    if (handle_ || !routine) return false;
    routine_ = routine;
    DWORD id = 0;
    handle_ = ::CreateThread(nullptr, 0, routine, param, 0, &id);
    if (!handle_) return false;
    id_ = id;
    return true;
}
