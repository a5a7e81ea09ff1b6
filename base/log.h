// The process-wide trace "mural_uninst.log": every line reaches the disk at once, any thread.
#pragma once
#include <cstdarg>
#include <list>
#include <string>
#include "base/locks.h"

class CSmartLogger {
public:
    static constexpr unsigned kLogCodePage = 936;  // the "chs" locale's: GBK
    static constexpr unsigned long long kMaxStartSize = 0x40000000ULL;  // 1 GiB

    CSmartLogger() = default;
    virtual ~CSmartLogger() = default;  // pending lines are dropped, not written
    CSmartLogger(const CSmartLogger&) = delete;
    CSmartLogger& operator=(const CSmartLogger&) = delete;

    // Stores the path; a file already there that is over 1 GiB is deleted. Refused (no log) when
    // a folder on the way from the user's profile folder to it is a link.
    void SetPath(const std::wstring& path);
    const std::wstring& path() const { return path_; }
    void AddLine(const wchar_t* text);

    static CSmartLogger& Get();

private:
    void WritePending();

    _BaseModule::CCriticalSection lock_;
    std::list<std::wstring> pending_;
    std::wstring path_;
    bool refused_ = false;  // the path led through a link: lines are dropped
    int firstWrite_ = 1;
};

// Formats into at most 511 characters (MSVCRT rules: %s takes a wide string); false, and
// `out` untouched, when formatting fails or the text does not fit.
bool FormatLogText(std::wstring& out, const wchar_t* format, va_list args);
// printf-style; %s takes a wide string. A message of 512 characters or more is dropped.
void Log(const wchar_t* format, ...);
// Logs a finished text as it stands (the screens' entry through the task interface).
void LogText(const wchar_t* text);
// "%04d-%02d-%02d %02d:%02d:%02d " of the local time.
std::wstring LogTimestamp();
