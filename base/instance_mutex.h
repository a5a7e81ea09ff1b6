// Single-instance guard shared by the maker's installers and uninstallers.
#pragma once
#include <windows.h>
#include <vector>

class CInstanceMutex {
public:
    CInstanceMutex() noexcept;
    virtual ~CInstanceMutex();
    CInstanceMutex(const CInstanceMutex&) = delete;
    CInstanceMutex& operator=(const CInstanceMutex&) = delete;

    // 1: go on (the guard is held, or could not be made at all); 0: another instance runs,
    // whose main window has been asked to come to the front.
    int CheckSingleInstance();
    void Release();

    static CInstanceMutex& Get();

private:
    CRITICAL_SECTION lock_;
    std::vector<HANDLE> handles_;  // owned
};
