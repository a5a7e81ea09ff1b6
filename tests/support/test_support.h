// Shared test fixtures: temporary folders, registry guards, fixture paths, child processes.
#pragma once
#include <windows.h>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// A fresh folder under %TEMP%, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::wstring& path() const { return path_; }
    std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

private:
    std::wstring path_;
};

// %TEMP% (TMP and TEMP) pointed at `folder` (made when missing) for one scope, then put back.
class TempFolderAt {
public:
    explicit TempFolderAt(const std::wstring& folder);
    ~TempFolderAt();
    TempFolderAt(const TempFolderAt&) = delete;
    TempFolderAt& operator=(const TempFolderAt&) = delete;

private:
    std::vector<std::pair<const wchar_t*, std::wstring>> old_;  // absent: empty
};

// Remembers one registry value (32-bit view) and puts it back, or deletes it, at the end.
class RegValueGuard {
public:
    RegValueGuard(HKEY root, std::wstring subKey, std::wstring name);
    ~RegValueGuard();
    RegValueGuard(const RegValueGuard&) = delete;
    RegValueGuard& operator=(const RegValueGuard&) = delete;
    void SetString(const std::wstring& value) const;
    void Delete() const;

private:
    HKEY root_;
    std::wstring subKey_, name_;
    bool existed_ = false;
    DWORD type_ = 0;
    std::vector<BYTE> data_;
};

bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs);
std::wstring ExeFolder();
// A file under the build's bin/fixtures folder.
std::wstring FixturePath(const std::wstring& name);
std::string ReadFileBytes(const std::wstring& path);
std::wstring ReadUtf8File(const std::wstring& path);
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);
void RemoveTree(const std::wstring& path);
bool FileExists(const std::wstring& path);
// Folder names directly inside `folder` matching a wildcard pattern.
std::vector<std::wstring> ListNames(const std::wstring& folder, const std::wstring& pattern);

// Starts a program with TEMP/TMP pointed at `tempDir` and extra NAME=VALUE variables;
// waits at most timeoutMs (killing it after that) and returns its exit code (or ~0u).
// `desktop` ("station\\desktop"), when given, is where the process's windows would go.
DWORD RunAndWait(const std::wstring& exe, const std::wstring& args, const std::wstring& tempDir,
                 const std::vector<std::wstring>& extraEnv, DWORD timeoutMs, const wchar_t* desktop = nullptr);
// Same start, without waiting; the caller owns the process handle.
HANDLE Start(const std::wstring& exe, const std::wstring& args, const std::wstring& tempDir,
             const std::vector<std::wstring>& extraEnv, const wchar_t* desktop = nullptr);

// Waits for a dialog box shown by process `pid`, returns its static texts joined by "\n" (or
// the box's own text when it draws its message itself), and
// presses `button` (IDOK, IDNO, ...) on it. Empty when no box appeared in time.
std::wstring AnswerMessageBox(DWORD pid, int button, DWORD timeoutMs);
// Waits until no running process has its image under `folder` (case-insensitive prefix).
bool WaitForNoProcessUnder(const std::wstring& folder, DWORD timeoutMs);
// Ends every process whose image lies under `folder`.
void KillProcessesUnder(const std::wstring& folder);

// A plain top-level window of the given class (registered on first use); the caller destroys it.
HWND CreatePlainWindow(const wchar_t* className);

}  // namespace testing_support
