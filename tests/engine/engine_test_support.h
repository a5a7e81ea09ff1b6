// Fixtures shared by the engine tests: stand-in processes, the pending-delete list, the log.
#pragma once
#include <windows.h>
#include <string>
#include <vector>
#include "tests/support/test_support.h"

namespace engine_testing {

// A copy of the proc_stub fixture started from `exe` (copied there first when `copyTo` is
// set), ready when constructed; ended and reaped when destroyed.
class Stub {
public:
    Stub(const std::wstring& exe, const std::wstring& args, bool copyTo = true);
    ~Stub();
    Stub(const Stub&) = delete;
    Stub& operator=(const Stub&) = delete;
    bool ready() const { return ready_; }
    bool running() const;
    // The exit code once it ended within `timeoutMs`, else ~0u.
    DWORD WaitExit(DWORD timeoutMs) const;
    HANDLE handle() const { return process_; }

private:
    HANDLE process_ = nullptr;
    bool ready_ = false;
};

std::wstring StubPath();
bool CopyStubTo(const std::wstring& exe);

// Keeps PendingFileRenameOperations as it was before the test (our entries never run) and
// starts the test with an empty list.
class PendingGuard {
public:
    PendingGuard();
    // The sources of the registered deletions, without the "\??\" prefix, in order.
    std::vector<std::wstring> Deletions() const;
    bool HasDeletion(const std::wstring& path) const;
    // Makes every later reboot registration fail, as a refused registry write would.
    void Break() const;

private:
    testing_support::RegValueGuard guard_;
};

// Points TMP and TEMP of this process at `folder` for the test's life.
using TempEnvGuard = testing_support::TempFolderAt;

// Sends the process log to a file in `folder`; Text() reads what was written.
class LogCapture {
public:
    explicit LogCapture(const std::wstring& folder);
    ~LogCapture();
    std::string Text() const;
    bool Contains(const std::wstring& text) const;
    int Count(const std::wstring& text) const;

private:
    std::wstring path_;
};

std::string Narrow(const std::wstring& text);
bool SamePath(const std::wstring& a, const std::wstring& b);
void Touch(const std::wstring& path, DWORD attributes = FILE_ATTRIBUTE_NORMAL);

}  // namespace engine_testing
