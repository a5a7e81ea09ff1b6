// The maker's lock primitives: an abstract locker, a critical section and a scoped locker.
#pragma once
#include <windows.h>

namespace _BaseModule {

class ILocker {
public:
    virtual int Lock() = 0;
    virtual int Unlock() = 0;
protected:
    ~ILocker() = default;
};

// Re-entrant on the same thread, like the CRITICAL_SECTION under it.
class CCriticalSection : public ILocker {
public:
    CCriticalSection() noexcept { ::InitializeCriticalSection(&cs_); }
    virtual ~CCriticalSection() { ::DeleteCriticalSection(&cs_); }
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;
    int Lock() override { ::EnterCriticalSection(&cs_); return 1; }
    int Unlock() override { ::LeaveCriticalSection(&cs_); return 1; }

private:
    CRITICAL_SECTION cs_;
};

class CAutoLocker {
public:
    explicit CAutoLocker(ILocker* locker) noexcept : locker_(locker) {
        if (locker_) locker_->Lock();
    }
    virtual ~CAutoLocker() {
        if (locker_) locker_->Unlock();
        locker_ = nullptr;
    }
    CAutoLocker(const CAutoLocker&) = delete;
    CAutoLocker& operator=(const CAutoLocker&) = delete;

private:
    ILocker* locker_;  // not owned
};

}  // namespace _BaseModule
