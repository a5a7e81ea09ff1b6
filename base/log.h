// The process-wide trace "mural_uninst.log": every line reaches the disk at once, any thread.
#pragma once
#include <cstdarg>
#include <list>
#include <windows.h>
#include <string>
#include "base/locks.h"
#include "platform/handles.h"

class CSmartLogger {
public:
    static constexpr unsigned kLogCodePage = 936;  // the "chs" locale's: GBK
    static constexpr unsigned long long kMaxStartSize = 0x40000000ULL;  // 1 GiB

    CSmartLogger() = default;
    virtual ~CSmartLogger() = default;  // pending lines are dropped, not written
    CSmartLogger(const CSmartLogger&) = delete;
    CSmartLogger& operator=(const CSmartLogger&) = delete;

    // Stores the path. A log already there is opened now (see OpenLogFile) and, when it is over
    // 1 GiB, begun anew; otherwise the first write opens it, creating its folder when missing.
    // Once open, the log is held until the process ends or the path is set again.
    void SetPath(const std::wstring& path);
    const std::wstring& path() const { return path_; }
    void AddLine(const wchar_t* text);

    static CSmartLogger& Get();

private:
    void WritePending();
    void Open();
    void WriteBytes(const std::wstring& text);

    _BaseModule::CCriticalSection lock_;
    std::list<std::wstring> pending_;
    std::wstring path_;
    platform::UniqueFile file_;  // owned; the log, once opened, for the rest of the process
    std::wstring note_;          // a line about the log's own name, written after the banner
    int firstWrite_ = 1;
};

// A file of the run at a fixed name in %TEMP% (the log, the result file, the plan) whose name is
// taken by a folder or a link goes beside it: `path` itself unless its entry is one of those,
// else the first of "<name>.1<ext>" to "<name>.20<ext>" that is not ("mural_uninst.1.log"). The
// entry is looked at itself, never what a link leads to. `taken` is then "a folder" or "a link",
// else empty. Empty when every name is taken.
std::wstring UsableRunFileName(const std::wstring& path, std::wstring* taken);
constexpr int kRunFileNameTries = 20;
// What the attributes of an entry say has taken a run file's name: "a link" (a reparse point),
// "a folder", or null (a file, or nothing there). `own` is read from the entry's own handle,
// `listed` from its folder's listing (Wine shows a Unix link only there); either may be
// INVALID_FILE_ATTRIBUTES.
const wchar_t* RunFileNameTakenBy(DWORD own, DWORD listed);
// "<path> is taken by <what>: written as <used> instead", the line that says so.
std::wstring RunFileNameTakenText(const std::wstring& path, const std::wstring& taken, const std::wstring& used);

// The one open of the log, in the user's %TEMP%: never through a link planted at its name, nor
// into a file with another name (platform/user_file.h), appending, shared for read, write and
// delete. Invalid when it cannot be opened.
platform::UniqueFile OpenLogFile(const std::wstring& path);

// Formats into at most 511 characters (MSVCRT rules: %s takes a wide string); false, and
// `out` untouched, when formatting fails or the text does not fit.
bool FormatLogText(std::wstring& out, const wchar_t* format, va_list args);
// printf-style; %s takes a wide string. A message of 512 characters or more is dropped.
void Log(const wchar_t* format, ...);
// Logs a finished text as it stands (the screens' entry through the task interface).
void LogText(const wchar_t* text);
// "%04d-%02d-%02d %02d:%02d:%02d " of the local time.
std::wstring LogTimestamp();
