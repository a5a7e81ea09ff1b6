// Single-instance guard shared by the maker's installers and uninstallers.
#pragma once
#include <windows.h>
#include <vector>

// Shared with other instances of the maker's installers.
constexpr wchar_t kInstanceMutexName[] = L"ZadeViviZorazInstaller";

class CInstanceMutex {
public:
    CInstanceMutex() noexcept;
    virtual ~CInstanceMutex();
    CInstanceMutex(const CInstanceMutex&) = delete;
    CInstanceMutex& operator=(const CInstanceMutex&) = delete;

    // True: go on (the guard is held, or could not be made at all); false: another instance
    // holds it. Waking that instance's window is the screens' part (WakeRunningInstance): this
    // layer knows no window message.
    bool CheckSingleInstance();
    void Release();

    static CInstanceMutex& Get();

private:
    CRITICAL_SECTION lock_;
    std::vector<HANDLE> handles_;  // owned
};
