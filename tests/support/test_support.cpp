/*
 * Test helpers for Windows or Wine that set up and tear down a test's surroundings. Scoped objects
 * undo their change in the destructor: a temporary folder, one registry value, or the TMP and TEMP
 * variables. Other helpers read and write files, remove folder trees and control child processes.
 * Start copies the current environment with overrides and launches a program, and RunAndWait adds
 * a bounded wait. AnswerMessageBox, WaitForNoProcessUnder and KillProcessesUnder find processes by
 * id or by image path. Polling for a condition goes through WaitFor.
 */
#include "tests/support/test_support.h"
#include <objbase.h>
#include <shlwapi.h>
#include <tlhelp32.h>
#include <psapi.h>
#include <algorithm>
#include <cwchar>
#include <cwctype>
#include "platform/registry.h"

namespace testing_support {

namespace {

// Upper-cases each character with towupper, so that variable names and image paths compare without
// regard to case.
std::wstring Upper(std::wstring s) {
    for (wchar_t& c : s) c = static_cast<wchar_t>(std::towupper(c));
    return s;
}

// Returns a Unicode environment block for CreateProcessW: NUL-terminated NAME=VALUE strings, with
// one more NUL after the last.
std::vector<wchar_t> BuildEnvironment(const std::wstring& tempDir,
                                      const std::vector<std::wstring>& extra) {
    std::vector<std::wstring> vars;
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        // The current block is a run of NUL-terminated strings ending in an empty one, so stepping
        // by wcslen+1 visits each variable once.
        for (wchar_t* p = block; *p; p += std::wcslen(p) + 1) vars.emplace_back(p);
        ::FreeEnvironmentStringsW(block);
    }
    // TEMP and TMP go after the caller's extras, so they win over an extra variable of the same
    // name.
    std::vector<std::wstring> overrides = extra;
    if (!tempDir.empty()) {
        overrides.push_back(L"TEMP=" + tempDir);
        overrides.push_back(L"TMP=" + tempDir);
    }
    for (const std::wstring& o : overrides) {
        // The key keeps its '=' so that "TEMP=" removes TEMP but not TEMPX. For "Path=C:\x" the
        // key is "PATH=", which matches any existing "path=..." regardless of case.
        std::wstring key = Upper(o.substr(0, o.find(L'=') + 1));
        vars.erase(std::remove_if(vars.begin(), vars.end(),
                                  [&](const std::wstring& v) { return Upper(v.substr(0, key.size())) == key; }),
                   vars.end());
        vars.push_back(o);
    }
    std::vector<wchar_t> out;
    for (const std::wstring& v : vars) {
        out.insert(out.end(), v.begin(), v.end());
        out.push_back(0);
    }
    // The second NUL closes the block; CreateProcessW reads variables until it meets an empty
    // string.
    out.push_back(0);
    return out;
}

}  // namespace

// Builds the folder name from the GUID's first two fields, for example Data1 0x1a2b3c4d and Data2
// 0x5e6f give "vela-test-1a2b3c4d5e6f". GetTempPathW's result already ends in a backslash, so the
// name is appended directly.
TempDir::TempDir() {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    GUID g{};
    ::CoCreateGuid(&g);
    wchar_t name[64];
    _snwprintf(name, 63, L"vela-test-%08lx%04x", static_cast<unsigned long>(g.Data1), g.Data2);
    // _snwprintf writes no NUL when the text fills the count, so the last slot is terminated by
    // hand.
    name[63] = 0;
    path_ = std::wstring(temp) + name;
    ::CreateDirectoryW(path_.c_str(), nullptr);
}

// Deletes the folder and everything in it, including anything the test left behind.
TempDir::~TempDir() { RemoveTree(path_); }

// Reads the value in two steps: first for its size only, then into a buffer of that size. existed_
// is set only when the second read also succeeds.
RegValueGuard::RegValueGuard(HKEY root, std::wstring subKey, std::wstring name)
    : root_(root), subKey_(std::move(subKey)), name_(std::move(name)) {
    DWORD size = 0;
    if (platform::RegGetValueView(root_, subKey_.c_str(), name_.c_str(), platform::kProductView, &type_, nullptr,
                                  &size) == ERROR_SUCCESS) {
        data_.resize(size);
        existed_ = platform::RegGetValueView(root_, subKey_.c_str(), name_.c_str(), platform::kProductView, &type_,
                                             data_.empty() ? nullptr : data_.data(), &size) == ERROR_SUCCESS;
    }
}

// Restores the remembered type and bytes when the value existed before; otherwise deletes it, so a
// value the test created does not outlive the guard.
RegValueGuard::~RegValueGuard() {
    if (existed_)
        platform::RegSetValueView(root_, subKey_.c_str(), name_.c_str(), platform::kProductView, type_, data_.data(),
                                  static_cast<DWORD>(data_.size()));
    else
        platform::RegDeleteValueView(root_, subKey_.c_str(), name_.c_str(), platform::kProductView);
}

// The byte count includes the terminating NUL. For "abc" it is (3+1)*2 = 8 bytes.
void RegValueGuard::SetString(const std::wstring& value) const {
    platform::RegSetValueView(root_, subKey_.c_str(), name_.c_str(), platform::kProductView, REG_SZ, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

void RegValueGuard::Delete() const {
    platform::RegDeleteValueView(root_, subKey_.c_str(), name_.c_str(), platform::kProductView);
}

// Keeps each variable's old value before overwriting it. An absent variable is stored as an empty
// string.
TempFolderAt::TempFolderAt(const std::wstring& folder) {
    ::CreateDirectoryW(folder.c_str(), nullptr);
    for (const wchar_t* name : {L"TMP", L"TEMP"}) {
        wchar_t old[MAX_PATH] = {};
        old_.emplace_back(name, ::GetEnvironmentVariableW(name, old, MAX_PATH) ? old : L"");
        ::SetEnvironmentVariableW(name, folder.c_str());
    }
}

TempFolderAt::~TempFolderAt() {
    // An empty remembered value passes nullptr, which deletes the variable. A variable that
    // existed with an empty value is therefore deleted as well.
    for (const auto& v : old_) ::SetEnvironmentVariableW(v.first, v.second.empty() ? nullptr : v.second.c_str());
}

// Polls every 50 ms. Unsigned subtraction keeps the elapsed time correct when GetTickCount wraps
// around.
bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs) {
    DWORD start = ::GetTickCount();
    for (;;) {
        if (condition()) return true;
        // Checks once more at the deadline, so a condition that came true during the last sleep
        // still counts.
        if (::GetTickCount() - start >= timeoutMs) return condition();
        ::Sleep(50);
    }
}

// GetModuleFileNameW with no module gives the running test executable; PathRemoveFileSpecW strips
// its file name to leave the folder.
std::wstring ExeFolder() {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    ::PathRemoveFileSpecW(path);
    return path;
}

std::wstring FixturePath(const std::wstring& name) { return ExeFolder() + L"\\fixtures\\" + name; }

// Returns an empty string both when the file cannot be opened and when it is empty. The sharing
// flags allow reading a file that another process still holds open for writing or deletion.
std::string ReadFileBytes(const std::wstring& path) {
    HANDLE f = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return std::string();
    std::string out;
    char buf[65536];
    DWORD got = 0;
    while (::ReadFile(f, buf, sizeof(buf), &got, nullptr) && got) out.append(buf, got);
    ::CloseHandle(f);
    return out;
}

std::wstring ReadUtf8File(const std::wstring& path) {
    std::string bytes = ReadFileBytes(path);
    // A zero-length input makes MultiByteToWideChar fail, so an empty file returns early.
    // Otherwise the first call measures the output and the second fills it.
    if (bytes.empty()) return std::wstring();
    int n = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), &out[0], n);
    return out;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    // CREATE_ALWAYS replaces or truncates an existing file. Success requires that every byte was
    // written.
    HANDLE f = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = ::WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
              written == bytes.size();
    ::CloseHandle(f);
    return ok;
}

// Recurses depth-first and removes the folder itself last. Failures are ignored.
void RemoveTree(const std::wstring& path) {
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW((path + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = fd.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring full = path + L"\\" + name;
            ::SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
            // A directory that is also a reparse point is removed as an entry without descending
            // into it, so the folder it points to keeps its contents.
            if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                RemoveTree(full);
            else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                ::RemoveDirectoryW(full.c_str());
            else
                ::DeleteFileW(full.c_str());
        } while (::FindNextFileW(h, &fd));
        ::FindClose(h);
    }
    ::RemoveDirectoryW(path.c_str());
}

bool FileExists(const std::wstring& path) { return ::PathFileExistsW(path.c_str()) != FALSE; }

// Returns an empty list when nothing matches or the folder is missing; "." and ".." are never
// included.
std::vector<std::wstring> ListNames(const std::wstring& folder, const std::wstring& pattern) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW((folder + L"\\" + pattern).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        std::wstring name = fd.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (::FindNextFileW(h, &fd));
    ::FindClose(h);
    return names;
}

HANDLE Start(const std::wstring& exe, const std::wstring& args, const std::wstring& tempDir,
             const std::vector<std::wstring>& extraEnv, const wchar_t* desktop) {
    // The executable path is quoted so that spaces in it do not split the command line.
    std::wstring cmd = L"\"" + exe + L"\"";
    if (!args.empty()) cmd += L" " + args;
    // CreateProcessW may write into the command line, so it gets a mutable copy.
    std::vector<wchar_t> cmdBuf(cmd.begin(), cmd.end());
    cmdBuf.push_back(0);
    std::vector<wchar_t> env = BuildEnvironment(tempDir, extraEnv);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    std::vector<wchar_t> desktopBuf;
    if (desktop) {
        // lpDesktop is a non-const pointer, so the name is copied into a buffer, including its
        // NUL.
        desktopBuf.assign(desktop, desktop + std::wcslen(desktop) + 1);
        si.lpDesktop = desktopBuf.data();
    }
    PROCESS_INFORMATION pi{};
    // CREATE_UNICODE_ENVIRONMENT is needed because the block holds wide characters. Only the
    // process handle is kept and returned; the thread handle is closed.
    if (!::CreateProcessW(exe.c_str(), cmdBuf.data(), nullptr, nullptr, FALSE,
                          CREATE_UNICODE_ENVIRONMENT, env.data(), nullptr, &si, &pi))
        return nullptr;
    ::CloseHandle(pi.hThread);
    return pi.hProcess;
}

DWORD RunAndWait(const std::wstring& exe, const std::wstring& args, const std::wstring& tempDir,
                 const std::vector<std::wstring>& extraEnv, DWORD timeoutMs, const wchar_t* desktop) {
    HANDLE process = Start(exe, args, tempDir, extraEnv, desktop);
    // Returns ~0u when the program cannot start. On timeout the program is terminated and code
    // keeps ~0u.
    if (!process) return ~0u;
    DWORD code = ~0u;
    if (::WaitForSingleObject(process, timeoutMs) != WAIT_OBJECT_0)
        ::TerminateProcess(process, 1);
    else
        ::GetExitCodeProcess(process, &code);
    ::CloseHandle(process);
    return code;
}

namespace {

struct BoxSearch {
    DWORD pid;
    HWND found;
};

// Stops the enumeration (returns FALSE) at the first visible window of the given process whose
// class is the standard dialog-box class.
BOOL CALLBACK FindBox(HWND hwnd, LPARAM lp) {
    auto* search = reinterpret_cast<BoxSearch*>(lp);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(hwnd, &pid);
    wchar_t cls[64] = {};
    ::GetClassNameW(hwnd, cls, 64);
    if (pid == search->pid && std::wcscmp(cls, L"#32770") == 0 && ::IsWindowVisible(hwnd)) {
        search->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

// Appends the text of each non-empty Static child, separating texts with "\n".
BOOL CALLBACK CollectStatic(HWND hwnd, LPARAM lp) {
    wchar_t cls[64] = {};
    ::GetClassNameW(hwnd, cls, 64);
    if (::lstrcmpiW(cls, L"Static") == 0) {
        wchar_t text[1024] = {};
        ::GetWindowTextW(hwnd, text, 1024);
        if (text[0]) {
            auto* out = reinterpret_cast<std::wstring*>(lp);
            if (!out->empty()) *out += L"\n";
            *out += text;
        }
    }
    return TRUE;
}

// Opens with limited-query rights only. Returns empty when the process cannot be opened or its
// image name cannot be read.
std::wstring ProcessImage(DWORD pid) {
    HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return std::wstring();
    wchar_t path[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    std::wstring out;
    if (::QueryFullProcessImageNameW(h, 0, path, &size)) out = path;
    ::CloseHandle(h);
    return out;
}

// Uppercases both sides for comparison. The trailing backslash on the prefix keeps "C:\A" from
// matching an image in "C:\AB".
std::vector<DWORD> ProcessesUnder(const std::wstring& folder) {
    std::vector<DWORD> pids;
    std::wstring prefix = Upper(folder);
    if (!prefix.empty() && prefix.back() != L'\\') prefix += L'\\';
    HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return pids;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof(pe);
    for (BOOL ok = ::Process32FirstW(snap, &pe); ok; ok = ::Process32NextW(snap, &pe)) {
        // Processes whose image cannot be read give an empty string and so do not match a
        // non-empty prefix.
        std::wstring image = Upper(ProcessImage(pe.th32ProcessID));
        if (image.compare(0, prefix.size(), prefix) == 0) pids.push_back(pe.th32ProcessID);
    }
    ::CloseHandle(snap);
    return pids;
}

}  // namespace

std::wstring AnswerMessageBox(DWORD pid, int button, DWORD timeoutMs) {
    BoxSearch search{pid, nullptr};
    WaitFor([&] {
        // Cleared before each poll, so a handle from an earlier pass is not reused.
        search.found = nullptr;
        ::EnumWindows(FindBox, reinterpret_cast<LPARAM>(&search));
        return search.found != nullptr;
    }, timeoutMs);
    if (!search.found) return std::wstring();
    std::wstring text;
    ::EnumChildWindows(search.found, CollectStatic, reinterpret_cast<LPARAM>(&text));
    if (text.empty()) {
        // The program's own box draws its message and carries it as the window's text.
        wchar_t own[1024] = {};
        ::GetWindowTextW(search.found, own, 1024);
        text = own;
    }
    ::PostMessageW(search.found, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
    return text;
}

bool WaitForNoProcessUnder(const std::wstring& folder, DWORD timeoutMs) {
    return WaitFor([&] { return ProcessesUnder(folder).empty(); }, timeoutMs);
}

void KillProcessesUnder(const std::wstring& folder) {
    for (DWORD pid : ProcessesUnder(folder)) {
        // Waits up to 5 s for each process to end before moving on to the next.
        if (HANDLE h = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
            ::TerminateProcess(h, 1);
            ::WaitForSingleObject(h, 5000);
            ::CloseHandle(h);
        }
    }
}

namespace {
LRESULT CALLBACK PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return ::DefWindowProcW(h, m, w, l); }
}  // namespace

// A second call with the same class name fails in RegisterClassW, and CreateWindowExW then uses
// the class already registered. The 10x10 popup lacks WS_VISIBLE, so it is not shown.
HWND CreatePlainWindow(const wchar_t* className) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = PlainProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = className;
    ::RegisterClassW(&wc);
    return ::CreateWindowExW(0, className, L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
}

}  // namespace testing_support
